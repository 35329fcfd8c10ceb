// The command bus of every window and the main window's local command bridge.
export {
  commandBus,
  CommandBus,
  initCrossWindow,
  registerCommandGroup,
  getInFlightRpcSnapshot,
  emitCommandBus,
  verifySender,
  isSensitiveCommand,
  TimeoutError,
  withTimeout,
  COMMAND_BUS_EVENT,
  COMMAND_BUS_RESPONSE_EVENT,
} from './command-bus';
export { waitForMainCommandBusReady, announceMainCommandBusReady } from '../shell/bootstrap/command-bus-ready';
export { syncLocalCommandCatalog, buildCommandCatalog, initDebugListener, setCatalogTranslator } from './local-command-bridge';
export { localCommandMeta } from './local-command-meta';
export type * from './types';
