// Command registrations: handler, scope and metadata.

export type CommandScope = 'local' | 'broadcast' | 'main' | 'translation' | 'capsule' | 'ocr' | (string & {});

export interface LocalCommandMeta {
  domain: string;
  kind: 'query' | 'mutation' | 'probe' | 'task';
  labels?: string[];
  target?: string;
  effect?: 'read' | 'write' | 'external' | 'destructive';
  security?: 'public' | 'protected' | 'sensitive';
  availability?: 'all' | 'diagnostic' | 'development';
  execution?: 'sync' | 'async';
  title?: string;
  transport?: string[];
}

export interface CommandMeta {
  description?: string;
  internal?: boolean;
  allowedCrossWindowSenders?: string[];
  sensitive?: boolean;
  sideEffect?: 'read' | 'write' | 'destructive';
  auth?: 'sensitive' | 'always';
  example?: unknown;
  tags?: string[];
  timeoutMs?: number;
  since?: string;
  deprecated?: boolean | string;
  argsSchema?: unknown;
  resultSchema?: unknown;
  localCommand?: LocalCommandMeta;
}

export type CommandHandler = (args?: unknown) => Promise<unknown> | unknown;

export interface CommandEntry {
  handler: (args?: unknown) => Promise<unknown>;
  scope: CommandScope;
  meta?: CommandMeta;
}

export interface CommandRecord {
  scope?: CommandScope;
  meta?: CommandMeta;
  handler: CommandHandler;
}

export type CommandGroup = Record<string, CommandRecord>;

/** The payload of the host's `command-bus` event. */
export interface CommandBusMessage {
  id: string;
  args: unknown;
  sender: string;
  senderProof: string;
  target: string;
  requestId?: string;
}

export interface CommandBusErrorPayload {
  message: string;
  name: string;
  diagnostics?: unknown;
}

export type CommandBusResponse =
  | { requestId: string; result: unknown; error?: undefined }
  | { requestId: string; error: CommandBusErrorPayload };
