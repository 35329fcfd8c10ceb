// The light window's page: it rests hidden and unfocusable, listens to the
// host's trigger and dismiss events, and draws the surface that owns the window.
import { useEffect, useRef, useSyncExternalStore, type ReactElement } from 'react';
import { useStore } from 'zustand';

import { invoke, listen, currentWindow } from '../host';
import { storeGet } from '../shell/store/settings-store';
import { notifyUserError } from '../shell/notify';
import { capsuleStore, hideCapsuleState, type CapsuleTriggerPayload } from './capsule-store';
import { hooksConfigOf, resolveConfig } from './config';
import { surfaceCoordinator } from './coordinator';
import { handleHostDismiss, handlePageKey, handlePointerSequenceStart, setFallbackHide, validatePointerSequenceStart, type DismissEnvironment } from './dismissal';
import { logLightHide } from './hide-log';
import { lightWindowMachine } from './machine';
import { isCapsuleMenuTarget, MenuPointerDown } from './menu-pointer-down';
import { MiniPanel, useMiniListeners, useMiniTimeouts } from './mini/MiniPanel';
import { applyCursorWordScopeSwitch, applyMiniPanelSessionUpdate, leaveMini, routeToastToMini, showMiniPanelSession, type MiniSessionView, type ShowMiniRequest } from './mini/mini-store';
import { CapsuleBar } from './CapsuleBar';
import { followCapsuleShows, handleCapsuleClick } from './keyboard-mode';
import { useCapsulePlacement } from './placement-effect';
import { currentLayout, lightRunServices, provideCapsuleServices } from './services';
import { nearRect, PointerAwayTimer, PROTECTION_RECHECK_MS } from './pointer-away';
import { text } from './text';
import { handleCapsuleTrigger } from './trigger';
import { setActiveLightWindowOwnerRoute, useToastStore } from '../translation-panel/toast/toast-store';
import { LightSurfaces } from './surfaces/LightSurfaces';
import { cancelPendingPrompt } from './surfaces/prompt-form';
import { toastController } from './surfaces/toast';
import { isTrayPopupPayload, trayPopupController } from './surfaces/tray-popup';
import { useLightTheme } from './theme';

const menuPointerDown = new MenuPointerDown();

const dismissEnvironment: DismissEnvironment = {
  portalHover: () => document.querySelector('[data-capsule-portal]:hover') !== null,
  isMenuPointerDown: (event) => menuPointerDown.counts(event),
  cancelPendingPrompt: () => cancelPendingPrompt(),
};

/** Pushes the hooks configuration the host's input hooks read. */
export async function pushHooksConfig(stored: unknown): Promise<void> {
  await invoke('set_capsule_hooks_config', { config: hooksConfigOf(resolveConfig(stored)) });
}

async function restWindow(): Promise<void> {
  logLightHide('capsule-page.mount');
  await Promise.allSettled([
    invoke('hide_window', { label: 'capsule' }),
    invoke('set_window_no_activate', { label: 'capsule' }),
    invoke('set_light_window_acrylic', { enabled: false }),
    invoke('make_webview_transparent'),
  ]);
}

let frameElement: HTMLElement | null = null;

const pointerAway = new PointerAwayTimer({
  delayMs: () => resolveConfig(storeGet('capsule.config')).pointerAwayDismissDelay,
  portalHover: () => dismissEnvironment.portalHover(),
  cursorNearCapsule: async () => {
    if (!frameElement) return null;
    const window = currentWindow();
    const [cursor, position, scale] = await Promise.all([
      invoke<[number, number]>('get_cursor_position'),
      window.outerPosition(),
      window.scaleFactor(),
    ]);
    const r = frameElement.getBoundingClientRect();
    return nearRect({ x: cursor[0], y: cursor[1] }, r, { x: position.x, y: position.y, scale });
  },
});

/** The pointer-away timer follows the capsule's visibility and the pointer on the page. */
function usePointerAway(): void {
  const visible = useStore(capsuleStore, (s) => s.visible);
  useEffect(() => {
    if (!visible) {
      pointerAway.clear();
      return;
    }
    pointerAway.schedule('visible');
    const onMove = (event: MouseEvent) => {
      if (!frameElement || dismissEnvironment.portalHover()) return;
      const r = frameElement.getBoundingClientRect();
      const near = nearRect({ x: event.clientX, y: event.clientY }, r, { x: 0, y: 0, scale: 1 });
      if (near) {
        pointerAway.cancel('document-mousemove');
        pointerAway.schedule('document-mousemove', PROTECTION_RECHECK_MS, 'protection-observe');
      } else {
        pointerAway.schedule('document-mousemove');
      }
    };
    document.addEventListener('mousemove', onMove);
    return () => {
      document.removeEventListener('mousemove', onMove);
      pointerAway.clear();
    };
  }, [visible]);
}

/** While the capsule is up, presses on its buttons and popups are recorded before they reach them. */
function useMenuPointerDown(): void {
  const visible = useStore(capsuleStore, (s) => s.visible);
  useEffect(() => {
    if (!visible) return;
    const onPointerDown = (event: PointerEvent) => {
      if (lightWindowMachine.state === 'capsule' && isCapsuleMenuTarget(event.target, frameElement)) menuPointerDown.record();
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => document.removeEventListener('pointerdown', onPointerDown, true);
  }, [visible]);
}

function useLightWindowMount(): void {
  useEffect(() => {
    const runServices = lightRunServices();
    provideCapsuleServices(runServices);
    // Toasts for the light window show inside the mini panel while it is up.
    setActiveLightWindowOwnerRoute(routeToastToMini);
    setFallbackHide(() => currentWindow().hide());
    void restWindow();
    pushHooksConfig(storeGet('capsule.config')).catch((error) => {
      console.warn('[capsule] sync hooks config failed:', error);
      notifyUserError(
        text('mainPanel.capsule.toast.hooksConfigSyncFailed', 'Failed to sync capsule trigger settings. Restart the app or reopen capsule settings and save again.'),
        { dedupeKey: 'capsule-hooks-config-sync' },
      );
    });
    const stopTransitions = lightWindowMachine.onTransition((next, previous) => {
      console.debug(`[light-window] transition from=${previous} to=${next}`);
      if (previous === 'capsule') hideCapsuleState();
      if (previous === 'mini') {
        leaveMini(next);
        void invoke('hide_ocr_word_highlight').catch(() => {});
        void invoke('set_light_window_acrylic', { enabled: false }).catch(() => {});
      }
      if (next === 'capsule' || next === 'tray-popup') void invoke('set_light_window_acrylic', { enabled: false }).catch(() => {});
    });
    const listeners = [
      listen<CapsuleTriggerPayload>('capsule-trigger', ({ payload }) => void handleCapsuleTrigger(payload)),
      listen('light-window-pointer-sequence-start', ({ payload }) => {
        const start = validatePointerSequenceStart(payload);
        if (!start) return console.warn('[surface] ignore invalid light-window-pointer-sequence-start payload');
        surfaceCoordinator.recordPointerSequenceStart({ mouseSeq: start.mouse_seq, x: start.x, y: start.y, sourceHwnd: start.source_hwnd, sourcePid: start.source_pid });
        if (capsuleStore.getState().visible || lightWindowMachine.state === 'workflow-prompt') void handlePointerSequenceStart(payload, dismissEnvironment);
      }),
      listen('light-window-dismiss', ({ payload }) => {
        if (capsuleStore.getState().visible || lightWindowMachine.state === 'workflow-prompt') void handleHostDismiss(payload as object, dismissEnvironment);
      }),
      listen<ShowMiniRequest & { replyEvent: string }>('panel-session:show-mini', async ({ payload }) => {
        const reply = await showMiniPanelSession(payload);
        await import('../host').then((h) => h.emit(payload.replyEvent, reply));
      }),
      listen<MiniSessionView>('panel-session:update-mini', ({ payload }) => void applyMiniPanelSessionUpdate(payload)),
      listen<Parameters<typeof applyCursorWordScopeSwitch>[0]>('cursor-word:scope-switch-applied', ({ payload }) => void applyCursorWordScopeSwitch(payload)),
      listen('show-tray-popup', ({ payload }) => {
        if (isTrayPopupPayload(payload)) void trayPopupController.open(payload);
        else console.warn('[tray-popup] ignore invalid show-tray-popup payload');
      }),
    ];
    const stopKeyboardMode = followCapsuleShows();
    const stopToasts = useToastStore.subscribe((state, previous) => {
      if (state.version > 0 && state.version !== previous.version && state.payload) toastController.receive(state.payload);
    });
    const onKey = (event: KeyboardEvent) => handlePageKey(event);
    document.addEventListener('keydown', onKey);
    console.info('[capsule-trigger] listener mounted');
    return () => {
      console.info('[capsule-trigger] listener cleanup');
      stopTransitions();
      stopKeyboardMode();
      stopToasts();
      document.removeEventListener('keydown', onKey);
      for (const stop of listeners) void stop.then((fn) => fn());
    };
  }, []);
}

const subscribeMachine = (fn: () => void) => lightWindowMachine.subscribe(fn);
const machineState = () => lightWindowMachine.state;

const barLayout = () => currentLayout();

export function CapsulePage(): ReactElement {
  useLightWindowMount();
  useMiniListeners();
  useMiniTimeouts();
  const mode = useSyncExternalStore(subscribeMachine, machineState);
  const frame = useRef<HTMLDivElement>(null);
  const barServices = useRef(lightRunServices()).current;
  useCapsulePlacement(frame);
  usePointerAway();
  useMenuPointerDown();
  useLightTheme(mode);
  useEffect(() => {
    frameElement = frame.current;
  });
  return (
    <div className="capsule-page" data-mode={mode}>
      {mode !== 'mini' && mode !== 'workflow-prompt' && (
        <div
          ref={frame}
          className="capsule-frame"
          data-capsule-frame
          style={{ padding: 10, display: 'inline-block' }}
          onClickCapture={(event) => handleCapsuleClick({ target: event.target, detail: event.detail })}
          onPointerEnter={() => {
            pointerAway.cancel('mouseenter');
            pointerAway.schedule('mouseleave-protection-zone', PROTECTION_RECHECK_MS, 'protection-observe');
          }}
        >
          <CapsuleBar layout={barLayout} services={barServices} />
        </div>
      )}
      {mode === 'mini' && <MiniPanel />}
      <LightSurfaces />
    </div>
  );
}

export default CapsulePage;
