// Shared pieces of the command registrations: metadata shorthands, argument
// checks and the readiness wait on another window's bus.
import { invoke } from '../../host';
import { commandBus } from '../command-bus';
import { localCommandMeta } from '../local-command-meta';
import type { CommandBus } from '../command-bus';
import type { CommandGroup, CommandMeta, CommandRecord, LocalCommandMeta } from '../types';
import { callService, type ServiceArea } from './services';

type Options = Partial<LocalCommandMeta>;

/** Catalogue metadata: domain, kind, labels, then target, effect, security and the rest. */
export function offered(
  domain: string,
  kind: LocalCommandMeta['kind'],
  labels: string[],
  target: string,
  effect: NonNullable<LocalCommandMeta['effect']>,
  security: NonNullable<LocalCommandMeta['security']>,
  options: Options = {},
): LocalCommandMeta {
  return localCommandMeta(domain, kind, labels, { target, effect, security, ...options });
}

export const diagnostic: Options = { availability: 'diagnostic' };

/** Fills the default description key "commands.{group}.{name}". */
export function defineGroup(group: string, records: CommandGroup): CommandGroup {
  for (const [name, record] of Object.entries(records)) {
    record.meta = { description: `commands.${group}.${name}`, ...record.meta };
  }
  return records;
}

/** A record whose handler calls an area's service with the argument value. */
export function viaService(
  id: string,
  area: ServiceArea,
  name: string,
  scope: CommandRecord['scope'],
  meta: CommandMeta,
): CommandRecord {
  return { scope, meta, handler: (args) => callService(id, area, name, args) };
}

/** A record whose handler calls a host command with arguments built from the value. */
export function viaHost(
  cmd: string,
  scope: CommandRecord['scope'],
  meta: CommandMeta,
  toArgs: (args: Record<string, unknown>) => Record<string, unknown> = () => ({}),
): CommandRecord {
  return { scope, meta, handler: (args) => invoke(cmd, toArgs(asObject(args))) };
}

export function asObject(args: unknown): Record<string, unknown> {
  return typeof args === 'object' && args !== null && !Array.isArray(args) ? (args as Record<string, unknown>) : {};
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** "{id} requires an object argument" unless the value is a plain object. */
export function requireObject(id: string, args: unknown): Record<string, unknown> {
  if (!isPlainObject(args)) throw new Error(`${id} requires an object argument`);
  return args;
}

/** "{id} received unsupported parameter: {key}" for the first key not allowed. */
export function onlyKeys(id: string, args: Record<string, unknown>, allowed: readonly string[]): void {
  const extra = Object.keys(args).find((key) => !allowed.includes(key));
  if (extra !== undefined) throw new Error(`${id} received unsupported parameter: ${extra}`);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Probes another window's bus with a cheap command until it answers. */
export async function waitForTargetReady(
  probe: () => Promise<unknown>,
  attempts = 50,
  delayMs = 100,
  message = 'Target command bus not ready',
): Promise<void> {
  const tries = Math.max(1, attempts);
  const delay = Math.max(0, delayMs);
  for (let attempt = 1; attempt <= tries; attempt++) {
    const started = Date.now();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const outcome = await Promise.race([
      probe().then(
        () => 'ok' as const,
        () => 'failed' as const,
      ),
      new Promise<'timeout'>((resolve) => {
        timer = setTimeout(() => resolve('timeout'), delay);
      }),
    ]);
    clearTimeout(timer);
    if (outcome === 'ok') return;
    if (outcome === 'failed' && attempt < tries) await sleep(Math.max(0, delay - (Date.now() - started)));
  }
  throw new Error(message);
}

/** Waits until the translation window's bus answers. */
export function waitForTranslationBus(bus: CommandBus = commandBus): Promise<void> {
  return waitForTargetReady(() => bus.execute('translate.panel.getState'), 50, 100, 'Translation command bus not ready after 5s');
}

/** The value's keys over the defaults, absent and null ones falling back. */
export function withDefaults<T extends Record<string, unknown>>(args: Record<string, unknown>, defaults: T): T {
  const out: Record<string, unknown> = { ...defaults };
  for (const [key, value] of Object.entries(args)) if (value !== undefined && value !== null) out[key] = value;
  return out as T;
}
