// The records a store file holds besides plain values: the envelope around a
// data key's value, the commit record of a mutation, and the reserved members.

export const VERSION_KEY = '__version';
export const UPDATED_AT_KEY = '__updatedAt';
export const SCHEMA_GENERATION_KEY = '__schemaGeneration';
export const REVISION_KEY = '__revision';
export const LAST_MUTATION_KEY = '__lastMutation';
export const MUTATION_COMMIT_PREFIX = '__mutationCommit:';

/** Baseline generation of every store file's contents. */
export const STORE_BASELINE_GENERATION = '2026-07-05-prelaunch-desktop-storage-baseline-1';

const RESERVED_KEYS = new Set([VERSION_KEY, UPDATED_AT_KEY, SCHEMA_GENERATION_KEY, REVISION_KEY, LAST_MUTATION_KEY]);

export interface StoreEnvelope {
  __velnorStoreEnvelope: 1;
  deleted: boolean;
  mutationId: string;
  mutationKeys: string[];
  revision: number;
  value?: unknown;
}

export interface MutationCommit {
  __velnorStoreMutation: 1;
  keys: string[];
  mutationId: string;
  revision: number;
}

export function isReservedKey(key: string): boolean {
  return RESERVED_KEYS.has(key) || key.startsWith(MUTATION_COMMIT_PREFIX);
}

/** Throws the refusal for a reserved key used as a data key. */
export function assertDataKey(key: string): void {
  if (isReservedKey(key)) throw new Error(`Reserved store key cannot be used as data key: ${key}`);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isStringArray(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((item) => typeof item === 'string');
}

export function isStoreEnvelope(value: unknown): value is StoreEnvelope {
  return (
    isObject(value) &&
    value.__velnorStoreEnvelope === 1 &&
    typeof value.revision === 'number' &&
    typeof value.mutationId === 'string' &&
    isStringArray(value.mutationKeys)
  );
}

export function isMutationCommit(value: unknown): value is MutationCommit {
  return (
    isObject(value) &&
    value.__velnorStoreMutation === 1 &&
    isStringArray(value.keys) &&
    typeof value.mutationId === 'string' &&
    typeof value.revision === 'number'
  );
}

export function commitKeyFor(mutationId: string): string {
  return MUTATION_COMMIT_PREFIX + encodeURIComponent(mutationId);
}

export function makeEnvelope(mutationId: string, mutationKeys: string[], revision: number, value: unknown): StoreEnvelope {
  return { __velnorStoreEnvelope: 1, deleted: false, mutationId, mutationKeys, revision, value };
}

export function makeDeletedEnvelope(mutationId: string, mutationKeys: string[], revision: number): StoreEnvelope {
  return { __velnorStoreEnvelope: 1, deleted: true, mutationId, mutationKeys, revision };
}

export function makeCommit(mutationId: string, keys: string[], revision: number): MutationCommit {
  return { __velnorStoreMutation: 1, keys, mutationId, revision };
}

/** The file's revision: `__revision` when it is a number, else 0. */
export function revisionOf(stored: unknown): number {
  return typeof stored === 'number' ? stored : 0;
}

/**
 * The read rule: the value a data key has at revision `revision`, or
 * undefined when it counts as absent. `lookup` answers another member of the
 * same file (undefined when missing); it is asked only for commit records.
 */
export function visibleValue(stored: unknown, revision: number, lookup: (key: string) => unknown): unknown {
  if (stored === undefined || stored === null) return undefined;
  if (!isStoreEnvelope(stored)) return stored;
  if (stored.revision > revision) return undefined;
  const commit = findCommit(stored.mutationId, lookup);
  if (!commit || commit.revision !== stored.revision) return undefined;
  if (stored.deleted === true) return undefined;
  return stored.value;
}

function findCommit(mutationId: string, lookup: (key: string) => unknown): MutationCommit | undefined {
  const named = lookup(commitKeyFor(mutationId));
  if (isMutationCommit(named) && named.mutationId === mutationId) return named;
  const last = lookup(LAST_MUTATION_KEY);
  if (isMutationCommit(last) && last.mutationId === mutationId) return last;
  return undefined;
}

/** The read rule over a whole parsed file, at the file's own `__revision`. */
export function readStoreKey(file: Record<string, unknown>, key: string): unknown {
  const lookup = (k: string) => (Object.prototype.hasOwnProperty.call(file, k) ? file[k] : undefined);
  return visibleValue(lookup(key), revisionOf(lookup(REVISION_KEY)), lookup);
}

/** Every data key with a visible value at `revision`, in file order. */
export function visibleEntries(file: Record<string, unknown>, revision: number): Array<[string, unknown]> {
  const lookup = (k: string) => (Object.prototype.hasOwnProperty.call(file, k) ? file[k] : undefined);
  const entries: Array<[string, unknown]> = [];
  for (const key of Object.keys(file)) {
    if (isReservedKey(key)) continue;
    const value = visibleValue(file[key], revision, lookup);
    if (value !== undefined) entries.push([key, value]);
  }
  return entries;
}
