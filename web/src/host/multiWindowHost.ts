// A test double of the host's event layer for several windows at once: one
// transport per window label, events to one window or to all, and the host's
// command-bus relay with its real proof rules (random UUIDv4 proofs bound to
// sender, receiver and request, single use, 900,000 ms lifetime, at most
// 4,096 live proofs).
import type { EventHandler, HostTransport } from './transport';

type Answer = (args: Record<string, unknown>, caller: string) => unknown;

interface SenderProof {
  sender: string;
  target: string;
  requestId?: string;
  issuedAtMs: number;
}

interface RequestProof {
  target: string;
  requestId: string;
  commandId: string;
  issuedAtMs: number;
}

const PROOF_LIFETIME_MS = 900_000;
const PROOF_ROOM_LIMIT = 4_096;

class ProofMap<R extends { issuedAtMs: number }> {
  readonly proofs = new Map<string, R>();

  issue(nowMs: number, record: R): string {
    this.prune(nowMs, true);
    const proof = crypto.randomUUID();
    this.proofs.set(proof, record);
    return proof;
  }

  consume(nowMs: number, proof: string, matches: (record: R) => boolean): boolean {
    this.prune(nowMs, false);
    const record = this.proofs.get(proof);
    if (!record || !matches(record)) return false;
    this.proofs.delete(proof);
    return true;
  }

  private prune(nowMs: number, makeRoom: boolean): void {
    for (const [proof, record] of this.proofs) {
      if (nowMs > record.issuedAtMs && nowMs - record.issuedAtMs > PROOF_LIFETIME_MS) this.proofs.delete(proof);
    }
    while (makeRoom && this.proofs.size >= PROOF_ROOM_LIMIT) {
      let oldest: string | null = null;
      for (const [proof, record] of this.proofs) {
        if (oldest === null || record.issuedAtMs < this.proofs.get(oldest)!.issuedAtMs) oldest = proof;
      }
      this.proofs.delete(oldest!);
    }
  }
}

export interface WindowTransport extends HostTransport {
  /** Every host command this window invoked. */
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
}

export interface MultiWindowHost {
  windows: Map<string, WindowTransport>;
  transport(label: string): WindowTransport;
  /** Answers a host command other than the relay's, for every window. */
  answer(cmd: string, answer: Answer): void;
  /** The host's own event to one window (or all). */
  hostEmit(event: string, payload: unknown, target?: string): void;
  /** Issues a local command request proof, as the local command server does. */
  issueRequestProof(target: string, requestId: string, commandId: string): string;
  senderProofs: ProofMap<SenderProof>;
  /** Events the host delivered, in order. */
  delivered: Array<{ target: string; event: string; payload: unknown }>;
  /** The host's "now" in ms (Date.now by default, so fake timers drive it). */
  nowMs: () => number;
}

export function createMultiWindowHost(labels: string[], nowMs: () => number = () => Date.now()): MultiWindowHost {
  const listeners = new Map<string, Map<string, Set<EventHandler<unknown>>>>();
  const answers = new Map<string, Answer>();
  const senderProofs = new ProofMap<SenderProof>();
  const requestProofs = new ProofMap<RequestProof>();
  const delivered: MultiWindowHost['delivered'] = [];
  const windows = new Map<string, WindowTransport>();

  const deliver = (target: string, event: string, payload: unknown) => {
    const handlers = listeners.get(target)?.get(event);
    if (!handlers || handlers.size === 0) return;
    delivered.push({ target, event, payload });
    // Events reach pages later than the call that sent them, like the real layer.
    const copy = JSON.parse(JSON.stringify(payload ?? null));
    for (const handler of [...handlers]) queueMicrotask(() => handler({ event, payload: copy }));
  };
  const emitEvent = (event: string, payload: unknown, target?: string) => {
    for (const label of windows.keys()) if (target === undefined || target === label) deliver(label, event, payload);
  };

  const relay: Record<string, Answer> = {
    command_bus_emit(args, caller) {
      const target = String(args.target);
      const targets =
        target === 'broadcast' ? [...windows.keys()].filter((label) => label !== caller) : windows.has(target) ? [target] : null;
      if (!targets) throw `command bus target window not found: ${target}`;
      const requestId = typeof args.requestId === 'string' ? args.requestId : undefined;
      for (const label of targets) {
        const proof = senderProofs.issue(nowMs(), { sender: caller, target: label, requestId, issuedAtMs: nowMs() });
        const message: Record<string, unknown> = { id: args.id, args: args.args, sender: caller, senderProof: proof, target: label };
        if (requestId !== undefined) message.requestId = requestId;
        deliver(label, 'command-bus', message);
      }
      return null;
    },
    command_bus_consume_sender_proof(args, caller) {
      const requestId = typeof args.requestId === 'string' ? args.requestId : undefined;
      return senderProofs.consume(
        nowMs(),
        String(args.senderProof),
        (record) => record.sender === args.sender && record.target === caller && record.requestId === requestId,
      );
    },
    local_command_consume_request_proof(args, caller) {
      return requestProofs.consume(
        nowMs(),
        String(args.requestProof),
        (record) => record.target === caller && record.requestId === args.requestId && record.commandId === args.id,
      );
    },
  };

  const makeTransport = (label: string): WindowTransport => {
    const calls: WindowTransport['calls'] = [];
    return {
      calls,
      async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
        calls.push({ cmd, args });
        const answer = answers.get(cmd) ?? relay[cmd];
        if (!answer) throw `no answer for ${cmd}`;
        return (await answer(args, label)) as T;
      },
      async listen<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
        const byEvent = listeners.get(label) ?? new Map<string, Set<EventHandler<unknown>>>();
        listeners.set(label, byEvent);
        const set = byEvent.get(event) ?? new Set();
        byEvent.set(event, set);
        set.add(handler as EventHandler<unknown>);
        return () => set.delete(handler as EventHandler<unknown>);
      },
      async emit(event: string, payload?: unknown, target?: string): Promise<void> {
        emitEvent(event, payload, target);
      },
      windowLabel: () => label,
    };
  };
  for (const label of labels) windows.set(label, makeTransport(label));

  return {
    windows,
    transport: (label) => windows.get(label)!,
    answer: (cmd, answer) => answers.set(cmd, answer),
    hostEmit: emitEvent,
    issueRequestProof: (target, requestId, commandId) =>
      requestProofs.issue(nowMs(), { target, requestId, commandId, issuedAtMs: nowMs() }),
    senderProofs,
    delivered,
    nowMs,
  };
}
