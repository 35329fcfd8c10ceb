// What the command bus needs of the host: the transport of its window. The
// default reaches the real host API; tests hand each bus the transport of
// its own window (host/multiWindowHost.ts).
import { currentWindowLabel, emit, emitTo, invoke, listen, type HostTransport } from '../host';

export type BusHost = HostTransport;

export const defaultBusHost: BusHost = {
  invoke: (cmd, args) => invoke(cmd, args),
  listen: (event, handler) => listen(event, handler),
  emit: (event, payload, target) => (target === undefined ? emit(event, payload) : emitTo(target, event, payload)),
  windowLabel: () => currentWindowLabel(),
};
