// What the translation panel's area plugs into each window at start: in the
// panel's window its store and apply commands, in the main window the show
// routines, placement and history queries, in the light window the toasts.
import { commandBus } from '../command-bus/command-bus';
import { provideCommandServices } from '../command-bus/registrations/services';
import { emitTo } from '../host';
import { registerSectionPage } from '../shell/main-window/integrations';
import { setLightWindowToastSender } from '../shell/notify/notify-user-error';
import { provideStartServices } from '../shell/bootstrap/start-services';
import { setTranslationShowWindow } from '../translation-engine/setup';
import * as apply from './commands/apply-handlers';
import { PanelShowRoutines, type MiniPanelSessions } from './commands/show-routines';
import { bindPanelStore } from './panel-store';
import { realPlacementHost } from './placement/host-deps';
import { installSmartFollowSignals } from './placement/signals';
import { WindowPlacement, type ShowOptions } from './placement/show-window';
import type { AutoResizeController } from './window/auto-resize-controller';
import { SmartFollowController } from './placement/smart-follow-controller';
import { setPlacementModeChangeHook, TranslationSectionPage } from './settings/TranslationSettingsPage';
import { setupTranslationEvents, useTranslationStore } from './store';
import { showToastWindow, type ToastPayload } from './toast/toast-store';

let placement: WindowPlacement | null = null;
let miniPanelSessions: MiniPanelSessions | null = null;

/** The light window's area hands over its expanded mini-panel session bookkeeping here. */
export function setMiniPanelSessions(sessions: MiniPanelSessions | null): void {
  miniPanelSessions = sessions;
}

/** The window placement of this page (one smart-follow controller per page). */
export function windowPlacement(): WindowPlacement {
  placement ??= new WindowPlacement(realPlacementHost, new SmartFollowController(realPlacementHost));
  return placement;
}

function installPanelWindow(): void {
  bindPanelStore(useTranslationStore);
  provideStartServices({ setupTranslationEvents: () => setupTranslationEvents() });
  provideCommandServices({
    translationPanel: {
      getState: apply.getState,
      debugState: apply.debugState,
      requestTranslate: apply.applyTranslateText,
      showStaticResultSession: apply.applyStaticResultSession,
      showLiveMiniSession: apply.applyMiniLiveSession,
      activateWordLookup: apply.applyLookupWord,
      submit: apply.submit,
      applyRestoredEntry: apply.applyRestoredEntry,
    },
  });
}

function installMainWindow(): void {
  const place = windowPlacement();
  const routines = new PanelShowRoutines({
    placement: place,
    emitTo: (target, event, payload) => emitTo(target, event, payload),
    execute: (id, args) => commandBus.execute(id, args),
    miniSessions: () => miniPanelSessions,
  });
  setTranslationShowWindow((label, options) => place.showWindow(label, options));
  setPlacementModeChangeHook(() => place.smartFollow.resetManualLock());
  registerSectionPage('translation', TranslationSectionPage);
  void installSmartFollowSignals(place.smartFollow);
  provideCommandServices({
    translationPanel: {
      showThenApply: (id: string, args: Record<string, unknown>) => routines.showThenApply(id, args ?? {}),
      showMiniLiveSessionThenApply: (args: Record<string, unknown>) => routines.showMiniLiveSession(args ?? {}),
    },
    navigation: { showWindow: (label: string, options?: ShowOptions) => place.showWindow(label, options) },
  });
}

/** The panel page's height controller answers the resize-state probe of this window. */
export function provideAutoResizeState(controller: Pick<AutoResizeController, 'getState'>): void {
  provideCommandServices({ translationPanel: { autoResizeState: () => controller.getState() } });
}

/** Main bundle: the panel's part of the window whose label is given. */
export function installTranslationPanel(label: string): void {
  setLightWindowToastSender((toast) => showToastWindow(toast as ToastPayload));
  if (label === 'translation') installPanelWindow();
  else if (label === 'main') installMainWindow();
  else provideCommandServices({ navigation: { showWindow: (target: string, options?: ShowOptions) => windowPlacement().showWindow(target, options) } });
}
