// Messages between the extension host (page) and one sandbox worker.

/** A request of the guest code to the host (the only way out of the sandbox). */
export interface RpcRequestMessage {
  extensionId: string;
  messageType: 'rpc-request';
  id: number;
  method: string;
  params: unknown;
  secret: string;
}

export interface RpcResponseMessage {
  extensionId: string;
  messageType: 'rpc-response';
  id: number;
  result?: unknown;
  error?: string;
}

export interface RpcCancelMessage {
  extensionId: string;
  messageType: 'rpc-cancel';
  id: number;
  secret: string;
}

export interface SandboxLimits {
  memoryBytes: number;
  stackBytes: number;
  /** Jobs one pump may run; more still queued after it is a flood. */
  jobBudget: number;
}

export const DEFAULT_LIMITS: SandboxLimits = {
  memoryBytes: 64 * 1024 * 1024,
  // QuickJS's own limit must trip before the wasm engine's native stack does.
  stackBytes: 256 * 1024,
  jobBudget: 100_000,
};

export type HostToSandbox =
  | {
      type: 'init';
      instanceId: string;
      secret: string;
      code: string;
      fileName: string;
      limits: SandboxLimits;
      /** The QuickJS runtime compiled once by the page; without it the worker loads and compiles its own. */
      runtimeModule?: WebAssembly.Module;
    }
  | { type: 'call'; callId: number; method: string; args: unknown; timeoutMs: number }
  | { type: 'cancel-call'; callId: number }
  | { type: 'memory'; requestId: number }
  | RpcResponseMessage
  /** Answers to requests the guest sent in one turn, that were ready together; in order. */
  | { type: 'responses'; messages: RpcResponseMessage[] };

/** One message of the sandbox; a batch carries those its guest sent in one turn, in order. */
export type SandboxMessage =
  | { type: 'ready' }
  | { type: 'init-error'; error: string }
  | { type: 'call-result'; callId: number; ok: true; value: unknown }
  | { type: 'call-result'; callId: number; ok: false; error: string; name?: string }
  | { type: 'log'; level: 'log' | 'warn' | 'error'; message: string }
  | { type: 'flood' }
  | { type: 'memory'; requestId: number; usedBytes: number }
  | RpcRequestMessage
  | RpcCancelMessage;

export type SandboxToHost = SandboxMessage | { type: 'batch'; messages: SandboxMessage[] };

/** One end of a sandbox connection: a Worker, or a MessagePort in tests. */
export interface SandboxEndpoint {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
  addEventListener(type: 'error', listener: (event: Event) => void): void;
  terminate(): void;
}
