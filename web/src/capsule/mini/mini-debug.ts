// Diagnostics of the mini panel: its state as a debug snapshot, a draft put
// on show without a panel session, and the reset.
import { invoke } from '../../host';
import { surfaceCoordinator } from '../coordinator';
import { logLightHide } from '../hide-log';
import { lightWindowMachine } from '../machine';
import { miniStore, resetMini, startShowTimeout } from './mini-store';
import { miniDebugSnapshot, miniDraftPatch, type MiniDebugDraft, type MiniDebugSnapshot } from './mini-view';

export function getMiniDebugState(): MiniDebugSnapshot {
  return miniDebugSnapshot(miniStore.getState());
}

export async function applyMiniDebugDraft(draft: Partial<MiniDebugDraft> | null | undefined): Promise<MiniDebugSnapshot> {
  if (!draft) throw new Error('capsule.applyMiniDebugDraft requires draft');
  const machine = lightWindowMachine;
  if (machine.state === 'toast' || machine.state === 'tray-popup') machine.to('idle');
  if (machine.state !== 'mini' && !machine.to('mini')) throw new Error(`Cannot show mini debug while light window is ${machine.state}`);
  surfaceCoordinator.dispatch({ eventType: 'replaceSurface', surface: 'mini', token: surfaceCoordinator.newToken() });
  await invoke('set_light_window_acrylic', { enabled: true }).catch((error) => console.warn('[panel-session] set mini acrylic failed:', error));
  const current = miniStore.getState();
  miniStore.setState({
    ...miniDraftPatch(draft, current),
    ownerMouseSeq: 0,
    showKey: current.showKey + 1,
    visible: true,
    windowBounds: null,
    windowPhase: 'opening',
  });
  startShowTimeout();
  return getMiniDebugState();
}

export async function resetMiniDebugState(): Promise<MiniDebugSnapshot> {
  if (lightWindowMachine.state === 'mini') {
    logLightHide('capsule-command.reset-mini-debug');
    await invoke('hide_window', { label: 'capsule' }).catch((error) => console.warn('[mini] hide failed:', error));
    surfaceCoordinator.dispatch({ eventType: 'closeSurface', token: surfaceCoordinator.newToken(), reason: 'explicit-close' });
    lightWindowMachine.to('idle');
    await invoke('set_light_window_acrylic', { enabled: false }).catch(() => {});
  }
  resetMini();
  return getMiniDebugState();
}
