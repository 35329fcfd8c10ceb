// What the light page offers the command bus: the capsule, surface and
// prompt-surface services behind the `capsule.`, `surface.` and
// `workflow.*PromptSurface` commands.
import { commandBus } from '../command-bus';
import { provideCommandServices } from '../command-bus/registrations/services';
import { executableMap, openPanelSession } from '../executables';
import { invoke } from '../host';
import { storeGet } from '../shell/store/settings-store';
import { capsuleStore, hideCapsuleState, showCapsule, SELECTION_TRIGGERS, type CapsuleTriggerPayload } from './capsule-store';
import { resolveConfig } from './config';
import { surfaceCoordinator, type SurfaceEvent } from './coordinator';
import { logLightHide } from './hide-log';
import { normalizeCapsuleLayout, resolveCapsuleLayout, type CapsuleResolvedItem } from './layout';
import { lightWindowMachine } from './machine';
import { applyMiniDebugDraft, getMiniDebugState, resetMiniDebugState } from './mini/mini-debug';
import { resetMini } from './mini/mini-store';
import { calcCapsulePosition } from './placement';
import { closePromptSurface, openPromptSurface } from './prompt-surface';
import { storedLayouts } from './settings/layout-service';
import { runCapsuleExecutable, type CapsuleExecutable, type CapsuleRunServices } from './run-executable';
import { asRunnable } from './runnable';

function hasText(): boolean {
  const c = capsuleStore.getState();
  return c.selectedText === null || c.selectedText.trim() !== '' || SELECTION_TRIGGERS.includes(c.trigger);
}

export function currentLayout() {
  return resolveCapsuleLayout(normalizeCapsuleLayout(storeGet('capsule.layout')), (id) => executableMap.get(id), hasText());
}

function listItem(item: CapsuleResolvedItem, path: string[]): unknown {
  const here = [...path, item.id];
  if (item.type === 'divider') return { type: 'divider', itemId: item.id, path: here };
  if (item.type === 'group') {
    const { id, label, icon, groupRole } = item;
    return { type: 'group', itemId: id, path: here, label, icon, groupRole, disabled: false, children: item.children.map((c) => listItem(c, here)) };
  }
  return {
    type: 'executable',
    itemId: item.id,
    path: here,
    executableId: item.executable.id,
    label: item.executable.label,
    icon: item.executable.icon,
    disabled: item.disabled,
    disabledReason: item.disabledReason ?? null,
  };
}

async function hideFromCommand(): Promise<void> {
  logLightHide('capsule-command.hide');
  await invoke('hide_window', { label: 'capsule' });
  surfaceCoordinator.dispatch({ eventType: 'closeSurface', token: surfaceCoordinator.newToken(), reason: 'explicit-close' });
  hideCapsuleState();
  resetMini();
  if (lightWindowMachine.state === 'capsule' || lightWindowMachine.state === 'mini') lightWindowMachine.to('idle');
  await invoke('set_light_window_acrylic', { enabled: false }).catch(() => {});
}

async function showFromCommand(payload: CapsuleTriggerPayload): Promise<void> {
  if (lightWindowMachine.state !== 'capsule' && !lightWindowMachine.to('capsule')) {
    throw new Error(`Cannot show capsule while light window is ${lightWindowMachine.state}`);
  }
  surfaceCoordinator.dispatch({ eventType: 'openSurface', surface: 'capsule', token: surfaceCoordinator.newToken('programmatic') });
  const state = showCapsule(payload);
  const config = resolveConfig(storeGet('capsule.config'));
  const { x, y } = calcCapsulePosition({
    cursor: state.cursorPosition,
    monitor: state.monitorBounds,
    dpiScale: state.dpiScale,
    position: config.position,
    offsetX: config.positionOffsetX,
    offsetY: config.positionOffsetY,
  });
  await invoke('position_and_show_light_window', { label: 'capsule', width: 200, height: 42, x, y });
}

/** Runs a capsule item for `capsule.invokeItem` with the local-command transaction. */
async function runItem(item: { id: string; executableId?: string }, runServices: CapsuleRunServices): Promise<unknown> {
  const definition = item.executableId ? executableMap.get(item.executableId) : undefined;
  if (!definition) throw new Error(`Capsule item not found: ${item.executableId ?? item.id}`);
  const executable: CapsuleExecutable = asRunnable(definition);
  return (await runCapsuleExecutable(executable, runServices)) ?? null;
}

export function provideCapsuleServices(runServices: CapsuleRunServices): void {
  provideCommandServices({
    capsule: {
      getState: () => {
        const c = capsuleStore.getState();
        return {
          visible: c.visible,
          selectedText: c.selectedText,
          cursorPosition: c.cursorPosition,
          trigger: c.trigger,
          sourceProcess: c.sourceProcess,
          sourceHwnd: c.sourceHwnd,
          sourcePid: c.sourcePid,
        };
      },
      getLightWindowState: () => lightWindowMachine.state,
      getItems: () =>
        currentLayout().flatExecutables.map((e) => ({ id: e.id, executableId: e.executable.id, disabled: e.disabled, disabledBy: e.disabledReason?.field })),
      runItem: (item: { id: string; executableId?: string }) => runItem(item, runServices),
      listExecutables: () => currentLayout().flatExecutables.map((e) => ({ id: e.executable.id, label: e.executable.label, icon: e.executable.icon })),
      listItems: () => {
        const layout = currentLayout();
        return {
          items: layout.root.map((item) => listItem(item, [])),
          flatExecutables: layout.flatExecutables.map((e) => listItem(e, [])),
          missingExecutableIds: layout.missingExecutableIds,
        };
      },
      getLayout: () => storedLayouts(),
      getMiniDebugState: () => getMiniDebugState(),
      applyMiniDebugDraft: (draft: Parameters<typeof applyMiniDebugDraft>[0]) => applyMiniDebugDraft(draft),
      resetMiniDebugState: () => resetMiniDebugState(),
      show: (payload: CapsuleTriggerPayload) => showFromCommand(payload),
      hide: () => hideFromCommand(),
    },
    surface: {
      getStateSnapshot: () => surfaceCoordinator.getState(),
      replay: (events: SurfaceEvent[]) => surfaceCoordinator.replay(events),
      dispatch: (event: SurfaceEvent) => surfaceCoordinator.dispatch(event),
    },
    workflow: {
      openPromptSurface: (args: { sessionId: string; triggerPoint?: { x: number; y: number } }) => openPromptSurface(args),
      closePromptSurface: (args: { sessionId: string }) => closePromptSurface(args.sessionId),
    },
  });
}

/** The run services of the light page, over the registry's selection request and the bus. */
export function lightRunServices(): CapsuleRunServices {
  return {
    requestSelection: (request) => invoke<{ text?: string | null }>('resolve_selection_capture', { request }).then((r) => {
      if (!r?.text) throw new Error('no selection');
      return { text: r.text };
    }),
    openPanelSession: async (executable, context, interaction, signal) => {
      const definition = executableMap.get(executable.id);
      if (!definition) return { kind: 'error', failure: { message: `Capsule item not found: ${executable.id}` } };
      const c = capsuleStore.getState();
      return openPanelSession({
        executableId: definition.id,
        output: definition.output ?? 'text',
        input: { text: context.text ?? '' },
        cursorPosition: c.cursorPosition ?? undefined,
        monitorBounds: c.monitorBounds ?? undefined,
        dpiScale: c.dpiScale,
        surfaceInteraction: { ...interaction },
        signal,
        producer: ({ signal: runSignal }) =>
          Promise.resolve(definition.execute({ ...context, signal: runSignal, surfaceInteraction: { ...interaction } })),
      });
    },
    showErrorToast: (message) => commandBus.execute('window.showToast', { message, level: 'error' }),
  };
}

