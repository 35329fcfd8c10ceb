// The main window's liveness reports to the host: a 30 s heartbeat with the
// command-bus calls still waiting, and a 5 s ticker that notices a stalled
// page thread.
import { invoke } from '../../host';
import { isVerboseLogEnabled } from '../diagnostics/verbose-flags';
import { startService, type InFlightRpcSnapshot } from './start-services';

export const HEARTBEAT_INTERVAL_MS = 30_000;
export const TICKER_INTERVAL_MS = 5_000;
export const STALL_THRESHOLD_MS = 7_500;

export interface WebviewHeartbeatPayload {
  label: string;
  path: string;
  kind: 'heartbeat' | 'heartbeat-5s';
  uptimeS: number;
  tickDelayMs: number;
  inFlightRpcCount: number;
  inFlightRpcSummary: string | null;
}

function verboseHeartbeat(): boolean {
  return isVerboseLogEnabled('heartbeat');
}

function inFlightSnapshot(): InFlightRpcSnapshot {
  return startService('getInFlightRpcSnapshot')?.() ?? { count: 0, summary: null };
}

function report(payload: WebviewHeartbeatPayload): void {
  invoke('debug_report_webview_heartbeat', { payload }).catch((error) => {
    console.warn('[heartbeat] native report failed', error);
  });
}

let started = false;

/** Starts both timers once per page; they run until the page unloads. */
export function startHeartbeatTimers(now: () => number = () => Date.now()): void {
  if (started) return;
  started = true;
  const start = now();
  let lastHeartbeat = start;
  let lastTick = start;
  const uptime = (at: number) => Math.round((at - start) / 1000);

  setInterval(() => {
    const at = now();
    const delay = Math.round(at - lastHeartbeat - HEARTBEAT_INTERVAL_MS);
    lastHeartbeat = at;
    const waiting = inFlightSnapshot();
    if (verboseHeartbeat() || waiting.count > 0 || Math.abs(delay) >= 1000) {
      const sign = delay >= 0 ? '+' : '';
      const inFlight = waiting.count > 0 ? ` inFlight=${waiting.count}[${waiting.summary ?? ''}]` : '';
      console.info(`[heartbeat] main alive uptime=${uptime(at)}s tickDelay=${sign}${delay}ms${inFlight}`);
    }
    report({
      label: 'main',
      path: '/',
      kind: 'heartbeat',
      uptimeS: uptime(at),
      tickDelayMs: delay,
      inFlightRpcCount: waiting.count,
      inFlightRpcSummary: waiting.count > 0 ? waiting.summary : null,
    });
  }, HEARTBEAT_INTERVAL_MS);

  setInterval(() => {
    const at = now();
    const delta = Math.round(at - lastTick);
    lastTick = at;
    if (delta >= STALL_THRESHOLD_MS) {
      console.warn(`[heartbeat-5s] STALL delta=${delta}ms uptime=${uptime(at)}s`);
    } else if (verboseHeartbeat()) {
      console.debug(`[heartbeat-5s] tick uptime=${uptime(at)}s delta=${delta}ms`);
    }
    report({
      label: 'main',
      path: '/',
      kind: 'heartbeat-5s',
      uptimeS: uptime(at),
      tickDelayMs: delta - TICKER_INTERVAL_MS,
      inFlightRpcCount: 0,
      inFlightRpcSummary: null,
    });
  }, TICKER_INTERVAL_MS);
}

export function resetHeartbeatForTests(): void {
  started = false;
}
