// The main window's half of the local command server: it pushes the
// catalogue of script-runnable commands to the host and answers the requests
// the host forwards, after the host has accepted their single-use proof.
import type { CommandBus } from './command-bus';
import type { CommandMeta } from './types';

export const LOCAL_COMMAND_REQUEST_EVENT = 'local-command:request';
export const LOCAL_COMMAND_SERVER_READY_EVENT = 'local-command:server-ready';
export const LOCAL_COMMAND_RESPONSE_PREFIX = 'local-command:response:';

/** Interface texts for titles and descriptions; the key itself until texts are up. */
let translate: ((key: string) => string) | null = null;

export function setCatalogTranslator(lookup: ((key: string) => string) | null): void {
  translate = lookup;
}

const translated = (key: string): string => (translate ? translate(key) : key);

export interface CommandInfoEntry {
  id: string;
  title: string;
  domain?: string;
  labels: string[];
  kind?: string;
  target?: string;
  effect?: string;
  security?: string;
  availability: string;
  execution: string;
  internal: boolean;
  description: string;
  example?: unknown;
  auth?: string;
  argsSchema?: unknown;
  resultSchema?: unknown;
  timeoutMs?: number;
  transport: string[];
  since?: string;
  deprecated?: unknown;
}

function defaultLabel(id: string): string {
  const dot = id.indexOf('.');
  return dot === -1 ? id : id.slice(0, dot);
}

function catalogEntry(id: string, meta: CommandMeta): CommandInfoEntry {
  const local = meta.localCommand!;
  const description = translated(meta.description ?? id);
  const entry: Record<string, unknown> = {
    id,
    title: local.title ?? description,
    domain: local.domain,
    labels: local.labels ?? [defaultLabel(id)],
    kind: local.kind,
    target: local.target,
    effect: local.effect,
    security: local.security,
    availability: local.availability ?? 'all',
    execution: local.execution ?? 'sync',
    internal: meta.internal ?? false,
    description,
    example: meta.example,
    auth: meta.auth,
    argsSchema: meta.argsSchema,
    resultSchema: meta.resultSchema,
    timeoutMs: meta.timeoutMs,
    transport: local.transport ?? ['http'],
    since: meta.since,
    deprecated: meta.deprecated,
  };
  // A key without a value is left out, never sent as null.
  for (const key of Object.keys(entry)) if (entry[key] === undefined || entry[key] === null) delete entry[key];
  return entry as unknown as CommandInfoEntry;
}

/** The catalogue entries of every command with `localCommand` metadata, by id. */
export function buildCommandCatalog(bus: CommandBus): CommandInfoEntry[] {
  const entries: CommandInfoEntry[] = [];
  for (const id of bus.list()) {
    const meta = bus.getCommand(id)?.meta;
    if (meta?.localCommand) entries.push(catalogEntry(id, meta));
  }
  return entries;
}

export async function syncLocalCommandCatalog(bus: CommandBus): Promise<void> {
  const commands = buildCommandCatalog(bus);
  console.info(`[LocalCommand] Syncing ${commands.length} commands to host`);
  await bus.host.invoke('local_command_sync_commands', { commands });
}

interface LocalCommandRequest {
  requestId: string;
  id: string;
  args?: unknown;
  requestProof?: string;
}

type Reply = { result: unknown } | { error: string; status: number };

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function answerRequest(bus: CommandBus, request: LocalCommandRequest): Promise<void> {
  const { requestId, id, args, requestProof } = request;
  const event = `${LOCAL_COMMAND_RESPONSE_PREFIX}${requestId}`;
  const rejected: Reply = { error: `Rejected unauthenticated local command request: ${id}`, status: 403 };
  let reply: Reply;
  if (!requestProof) {
    reply = rejected;
  } else {
    try {
      const accepted = await bus.host.invoke<boolean>('local_command_consume_request_proof', { id, requestId, requestProof });
      if (accepted !== true) {
        reply = rejected;
      } else if (bus.getCommand(id)) {
        reply = { result: (await bus.executeDynamic(id, args)) ?? null };
      } else {
        reply = { error: `Command not found: ${id}`, status: 404 };
      }
    } catch (error) {
      reply = { error: errorText(error), status: 500 };
    }
  }
  try {
    await bus.host.emit(event, reply);
  } catch (error) {
    await bus.host.emit(event, { error: errorText(error), status: 500 }).catch(() => {});
  }
}

/** Installs the bridge in the main window: requests, first push, re-push on server start. */
export async function initDebugListener(bus: CommandBus): Promise<void> {
  await bus.host.listen<LocalCommandRequest>(LOCAL_COMMAND_REQUEST_EVENT, ({ payload }) => {
    void answerRequest(bus, payload);
  });
  await syncLocalCommandCatalog(bus);
  await bus.host.listen(LOCAL_COMMAND_SERVER_READY_EVENT, () => {
    void syncLocalCommandCatalog(bus);
  });
}
