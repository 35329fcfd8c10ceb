// The light page's answer to the host's `capsule-trigger`: drop what must not
// open the capsule, take the window over, show the capsule state and tell
// waiting callers (`capsule.trigger`) that the trigger was handled.
import { emit } from '../host';
import { capsuleStore, showCapsule, type CapsuleTriggerPayload } from './capsule-store';
import { surfaceCoordinator } from './coordinator';
import { lightWindowMachine } from './machine';
import { cancelPendingMiniDismiss, closeMiniForRecovery, miniStore } from './mini/mini-store';

function summary(p: CapsuleTriggerPayload): string {
  const cursor = p.cursor ? `${p.cursor.x},${p.cursor.y}` : 'none';
  return [
    `trigger=${p.trigger}`,
    `session=${p.session_id ?? 'none'}`,
    `mouseSeq=${p.mouse_seq ?? 'none'}`,
    `textLen=${p.text?.length ?? 0}`,
    `cursor=${cursor}`,
    `sourceLightWindow=${p.source_is_light_window}`,
    `sourceProcess=${p.source_process}`,
    `emittedAtMs=${p.emitted_at_ms}`,
    `deliveryMs=${Date.now() - p.emitted_at_ms}`,
  ].join(' ');
}

export type TriggerOutcome = 'shown' | 'dropped';

export async function handleCapsuleTrigger(payload: CapsuleTriggerPayload): Promise<TriggerOutcome> {
  const mini = miniStore.getState();
  console.debug(`[capsule-trigger] received mode=${lightWindowMachine.state} miniVisible=${mini.visible} miniPhase=${mini.windowPhase} ${summary(payload)}`);
  if (payload.source_is_light_window) {
    console.info(`[capsule-trigger] dropped reason=light-window-source ${summary(payload)}`);
    return 'dropped';
  }
  if (lightWindowMachine.state === 'mini' && mini.visible && mini.windowPhase === 'opening') {
    console.info('[capsule-trigger] dropped reason=mini-opening');
    return 'dropped';
  }
  if (lightWindowMachine.state === 'mini' && !(mini.visible && (mini.windowPhase === 'shown' || mini.windowPhase === 'opening'))) {
    console.warn(`[capsule-trigger] recover stale mini owner phase=${mini.windowPhase} visible=${mini.visible}`);
    await closeMiniForRecovery('capsule-trigger:stale-mini-owner');
    lightWindowMachine.to('idle');
  }
  if (cancelPendingMiniDismiss()) console.info('[capsule-trigger] canceled pending mini dismiss before capsule show');
  if (lightWindowMachine.state !== 'capsule' && !lightWindowMachine.to('capsule')) {
    console.info(`[capsule-trigger] dropped reason=machine-transition state=${lightWindowMachine.state} ${summary(payload)}`);
    return 'dropped';
  }
  console.info(`[capsule-trigger] show capsule beforeVisible=${capsuleStore.getState().visible}`);
  const seq = typeof payload.mouse_seq === 'number' ? payload.mouse_seq : 0;
  const token =
    seq > 0 ? surfaceCoordinator.pointerToken(seq) : surfaceCoordinator.newToken(payload.trigger === 'keyboard' ? 'keyboard' : 'programmatic');
  surfaceCoordinator.dispatch({ eventType: 'openSurface', surface: 'capsule', token });
  const state = showCapsule(payload);
  console.info(`[capsule-trigger] show committed visible=${state.visible} ownerMouseSeq=${state.ownerMouseSeq}`);
  capsuleStore.setState({
    deliveryMs: Date.now() - payload.emitted_at_ms,
    capturePath: payload.capture_path ?? '',
    hostTotalMs: payload.host_total_ms ?? 0,
  });
  await emit('capsule-trigger:processed', {
    emittedAtMs: payload.emitted_at_ms,
    mode: lightWindowMachine.state,
    visible: true,
    textLen: payload.text?.length ?? 0,
    sourceProcess: payload.source_process,
  }).catch((error) => console.warn('[capsule-trigger] processed emit failed:', error));
  return 'shown';
}
