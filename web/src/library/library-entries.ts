// The entry lookups and the save and delete of the library that the star
// toggle uses: is a text saved, its entry, saving it with a services
// snapshot, and deleting it.
import { getDb } from '../database/clientDb';
import { findEntry, insertEntry, mergeIntoEntry, normalizeLibraryText, readSnapshot, type EntryRow, type LibraryDeps, type LibraryServiceItem } from './library';

export interface LibraryEntry {
  id: string;
  text: string;
  normalizedText: string;
  sourceLang: string | null;
  targetLang: string;
  textUnit: string;
  mode: string;
  providerRefKey: string | null;
  providerSource: string | null;
  providerLabel: string | null;
  providerMeta: unknown;
  capabilityInstanceRefKey: string | null;
  capabilityOwnerType: string | null;
  capabilityOwnerId: string | null;
  capabilityInstanceId: string | null;
  capabilityKind: string | null;
  capabilityOwnerDisplayName: string | null;
  capabilityDisplayName: string | null;
  capabilityQualifiedDisplayName: string | null;
  capabilityDisplayState: string | null;
  capabilityDetailTarget: unknown;
  snapshot: LibraryServiceItem[] | null;
  note: string | null;
  addedAt: number;
  addedBy: 'manual' | 'auto';
  lastSeenAt: number;
  seenCount: number;
  sourceId: string | null;
  masteryLevel: number;
  lastReviewedAt: number | null;
  nextReviewAt: number | null;
}

export interface EntryKey {
  text: string;
  sourceLang: string | null;
  targetLang: string;
}

export interface UpsertEntryInput extends EntryKey {
  mode: 'translate' | 'lookup';
  snapshot: LibraryServiceItem[] | null;
  addedBy: 'manual' | 'auto';
  sourceId?: string | null;
}

export interface ListFilters {
  textUnit?: string;
  addedBy?: string;
  /** null: entries without a source language; absent: any. */
  sourceLang?: string | null;
  targetLang?: string;
  fromAt?: number;
  toAt?: number;
  search?: string;
}

export type ListSort = 'added-desc' | 'alpha' | 'text-unit' | 'last-seen-desc' | 'seen-count-desc';

export interface ListOptions {
  filters?: ListFilters;
  sort?: ListSort | string;
  limit?: number;
  offset?: number;
}

const AUTO_DEBOUNCE_SECONDS = 3600;
const nowSeconds = () => Math.floor(Date.now() / 1000);
const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const numberOrNull = (value: unknown): number | null => (typeof value === 'number' ? value : null);
const PROVIDER_SOURCES = ['service-capability', 'workflow', 'host'];

function parsed(value: unknown, warning: string): unknown {
  if (typeof value !== 'string' || value === '') return null;
  try {
    return JSON.parse(value);
  } catch (error) {
    console.warn(warning, error);
    return null;
  }
}

export function toLibraryEntry(row: EntryRow): LibraryEntry {
  if (row.provider_source !== null && row.provider_source !== undefined && !PROVIDER_SOURCES.includes(row.provider_source as string)) {
    throw new Error(`library: unknown provider_source "${String(row.provider_source)}"`);
  }
  const items = readSnapshot(row.snapshot, row.added_at as number);
  return {
    id: row.id,
    text: row.text as string,
    normalizedText: row.normalized_text as string,
    sourceLang: text(row.source_lang),
    targetLang: row.target_lang as string,
    textUnit: row.text_unit as string,
    mode: row.mode as string,
    providerRefKey: text(row.provider_ref_key),
    providerSource: text(row.provider_source),
    providerLabel: text(row.provider_label),
    providerMeta: parsed(row.provider_meta_json, '[library] provider_meta_json parse failed:'),
    capabilityInstanceRefKey: text(row.capability_instance_ref_key),
    capabilityOwnerType: text(row.capability_owner_type),
    capabilityOwnerId: text(row.capability_owner_id),
    capabilityInstanceId: text(row.capability_instance_id),
    capabilityKind: text(row.capability_kind),
    capabilityOwnerDisplayName: text(row.capability_owner_display_name),
    capabilityDisplayName: text(row.capability_display_name),
    capabilityQualifiedDisplayName: text(row.capability_qualified_display_name),
    capabilityDisplayState: text(row.capability_display_state),
    capabilityDetailTarget: parsed(row.capability_detail_target_json, '[library] capability_detail_target_json parse failed:'),
    snapshot: items.length > 0 ? items : null,
    note: text(row.note),
    addedAt: row.added_at as number,
    addedBy: row.added_by as 'manual' | 'auto',
    lastSeenAt: row.last_seen_at as number,
    seenCount: row.seen_count,
    sourceId: text(row.source_id),
    masteryLevel: Number(row.mastery_level ?? 0),
    lastReviewedAt: numberOrNull(row.last_reviewed_at),
    nextReviewAt: numberOrNull(row.next_review_at),
  };
}

async function entryById(id: string): Promise<EntryRow | null> {
  const rows = await getDb().select<EntryRow>('SELECT * FROM library_entries WHERE id = $1', [id]);
  return rows[0] ?? null;
}

export async function getEntryByText(key: EntryKey): Promise<LibraryEntry | null> {
  const row = await findEntry(normalizeLibraryText(key.text), key.sourceLang ?? null, key.targetLang);
  return row ? toLibraryEntry(row) : null;
}

export async function isStarred(key: EntryKey): Promise<boolean> {
  return (await findEntry(normalizeLibraryText(key.text), key.sourceLang ?? null, key.targetLang)) !== null;
}

export async function upsertEntry(input: UpsertEntryInput, deps: LibraryDeps): Promise<{ entry: LibraryEntry; isNew: boolean; debounced: boolean }> {
  const now = nowSeconds();
  const existing = await findEntry(normalizeLibraryText(input.text), input.sourceLang ?? null, input.targetLang);
  if (existing) {
    const debounced = input.addedBy === 'auto' && now - Number(existing.last_seen_at) < AUTO_DEBOUNCE_SECONDS;
    if (input.snapshot && input.snapshot.length > 0) {
      await mergeIntoEntry(existing, input.snapshot, now, deps);
    } else {
      await getDb().execute('UPDATE library_entries SET last_seen_at = $1, seen_count = seen_count + 1 WHERE id = $2', [now, existing.id]);
      deps.notifyChanged({ entryId: existing.id, op: 'update' });
    }
    return { entry: toLibraryEntry((await entryById(existing.id)) ?? existing), isNew: false, debounced };
  }
  const id = await insertEntry({ ...input, sourceLang: input.sourceLang ?? null }, input.snapshot, input.addedBy, now, deps);
  const row = await entryById(id);
  if (!row) throw new Error(`upsertEntry: row missing after insert (id=${id})`);
  return { entry: toLibraryEntry(row), isNew: true, debounced: false };
}

export async function deleteEntry({ id }: { id: string }, deps: LibraryDeps): Promise<void> {
  await getDb().execute('DELETE FROM library_entries WHERE id = $1', [id]);
  deps.notifyChanged({ entryId: id, op: 'delete' });
}

export async function getEntryById(id: string): Promise<LibraryEntry | null> {
  const row = await entryById(id);
  return row ? toLibraryEntry(row) : null;
}

const likePattern = (value: string) => `%${value.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;

const ORDERS: Record<string, string> = {
  'added-desc': 'added_at DESC, id DESC',
  alpha: 'normalized_text ASC, id ASC',
  'text-unit': "CASE text_unit WHEN 'word' THEN 0 WHEN 'phrase' THEN 1 ELSE 2 END, added_at DESC, id DESC",
  'last-seen-desc': 'last_seen_at DESC, id DESC',
  'seen-count-desc': 'seen_count DESC, last_seen_at DESC, id DESC',
};

export async function listEntries(options: ListOptions = {}): Promise<{ items: LibraryEntry[]; total: number }> {
  const filters = options.filters ?? {};
  const conditions: string[] = [];
  const values: unknown[] = [];
  const add = (condition: (n: string) => string, value: unknown) => {
    values.push(value);
    conditions.push(condition(`$${values.length}`));
  };
  if (filters.textUnit) add((n) => `text_unit = ${n}`, filters.textUnit);
  if (filters.addedBy) add((n) => `added_by = ${n}`, filters.addedBy);
  if (filters.sourceLang === null) conditions.push('source_lang IS NULL');
  else if (filters.sourceLang !== undefined) add((n) => `source_lang = ${n}`, filters.sourceLang);
  if (filters.targetLang) add((n) => `target_lang = ${n}`, filters.targetLang);
  if (typeof filters.fromAt === 'number') add((n) => `added_at >= ${n}`, filters.fromAt);
  if (typeof filters.toAt === 'number') add((n) => `added_at < ${n}`, filters.toAt);
  if (filters.search && filters.search.trim() !== '') {
    values.push(likePattern(normalizeLibraryText(filters.search)), likePattern(filters.search.trim()));
    const [normalized, trimmed] = [`$${values.length - 1}`, `$${values.length}`];
    conditions.push(`(normalized_text LIKE ${normalized} ESCAPE '\\' OR (note IS NOT NULL AND note LIKE ${trimmed} ESCAPE '\\'))`);
  }
  const where = conditions.length > 0 ? `WHERE ${conditions.join(' AND ')}` : '';
  const order = ORDERS[options.sort ?? 'added-desc'] ?? ORDERS['added-desc'];
  const limit = options.limit ?? 50;
  const offset = options.offset ?? 0;
  const db = getDb();
  const [rows, counted] = await Promise.all([
    db.select<EntryRow>(`SELECT * FROM library_entries ${where} ORDER BY ${order} LIMIT $${values.length + 1} OFFSET $${values.length + 2}`, [
      ...values,
      limit,
      offset,
    ]),
    db.select<{ total: number }>(`SELECT COUNT(*) AS total FROM library_entries ${where}`, values),
  ]);
  const items = rows.map(toLibraryEntry);
  return { items, total: Math.max(Number(counted[0]?.total ?? 0), items.length) };
}

/**
 * Deletes the entries in one statement, so the deletion is all or nothing
 * without a transaction spanning other work on the shared connection.
 * Answers the number of rows deleted.
 */
export async function batchDeleteEntries(ids: string[], deps: LibraryDeps): Promise<number> {
  if (ids.length === 0) return 0;
  const { rowsAffected } = await getDb().execute('DELETE FROM library_entries WHERE id IN (SELECT value FROM json_each($1))', [JSON.stringify(ids)]);
  if (rowsAffected > 0) deps.notifyChanged({ op: 'delete' });
  return rowsAffected;
}
