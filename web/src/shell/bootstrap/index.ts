// Page start: the fatal overlay, page guards, routes, the start sequences of
// both bundles, the main window's reveal, heartbeats and command-bus readiness.
export { installFatalOverlay, FATAL_OVERLAY_INLINE_SCRIPT } from './fatal-overlay';
export { installPageGuards, reportRuntimeError, RUNTIME_ERROR_MESSAGE } from './page-guards';
export { mainRoutePage, lightRoute, lightRoutePage, pageComponent, type PageId } from './routes';
export { startMainBundle, type StartOptions } from './main-start';
export { startLightBundle } from './light-start';
export { AppWrapper, PageTree } from './page-tree';
export { restoreMainWindow, startHiddenReason, askHostStartHiddenDecision, START_HIDDEN_DECISION_COMMAND, type StartHiddenDecision } from './restore-main-window';
export { startHeartbeatTimers, type WebviewHeartbeatPayload } from './heartbeat';
export { waitForMainCommandBusReady, announceMainCommandBusReady, MAIN_READY_EVENT, PING_EVENT } from './command-bus-ready';
export { provideStartServices, startService, runStartService, type StartServices, type InFlightRpcSnapshot } from './start-services';
export { runDeferredChain } from './deferred-chain';
