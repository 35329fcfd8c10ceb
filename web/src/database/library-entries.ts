// The entry lookups and the save and delete of the library that the star
// toggle uses: is a text saved, its entry, saving it with a services
// snapshot, and deleting it.
import { getDb } from './clientDb';
import { findEntry, insertEntry, mergeIntoEntry, normalizeLibraryText, type EntryRow, type LibraryDeps, type LibraryServiceItem } from './library';

export interface LibraryEntry {
  id: string;
  text: string;
  normalizedText: string;
  sourceLang: string | null;
  targetLang: string;
  textUnit: string;
  mode: string;
  providerRefKey: string | null;
  capabilityInstanceRefKey: string | null;
  snapshot: LibraryServiceItem[] | null;
  note: string | null;
  addedAt: number;
  addedBy: 'manual' | 'auto';
  lastSeenAt: number;
  seenCount: number;
  sourceId: string | null;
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

const AUTO_DEBOUNCE_SECONDS = 3600;
const nowSeconds = () => Math.floor(Date.now() / 1000);
const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);

function snapshotOf(value: unknown): LibraryServiceItem[] | null {
  if (typeof value !== 'string') return null;
  try {
    const parsed = JSON.parse(value);
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

export function toLibraryEntry(row: EntryRow): LibraryEntry {
  return {
    id: row.id,
    text: row.text as string,
    normalizedText: row.normalized_text as string,
    sourceLang: text(row.source_lang),
    targetLang: row.target_lang as string,
    textUnit: row.text_unit as string,
    mode: row.mode as string,
    providerRefKey: text(row.provider_ref_key),
    capabilityInstanceRefKey: text(row.capability_instance_ref_key),
    snapshot: snapshotOf(row.snapshot),
    note: text(row.note),
    addedAt: row.added_at as number,
    addedBy: row.added_by as 'manual' | 'auto',
    lastSeenAt: row.last_seen_at as number,
    seenCount: row.seen_count,
    sourceId: text(row.source_id),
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
