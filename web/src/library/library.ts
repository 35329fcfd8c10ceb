// What the translation engine hands the library after each recorded run: an
// entry for the same text and languages merges the new service results into
// its snapshot; without one, auto-save may add an entry.
import { ulid } from 'ulid';
import { getDb } from '../database/clientDb';
import { resultItemFunctions } from '../database/results/resultItems';

/** Unicode NFC, trimmed, every run of white space one space: the identity of a text. */
export function normalizeLibraryText(text: string): string {
  return text.normalize('NFC').trim().replace(/\s+/g, ' ');
}

export interface LibraryServiceItem {
  providerRefKey: string;
  capabilityInstanceRefKey: string;
  capabilityOwnerType?: string | null;
  capabilityOwnerId?: string | null;
  capabilityInstanceId?: string | null;
  capabilityKind?: string | null;
  capabilityOwnerDisplayName?: string | null;
  capabilityDisplayName?: string | null;
  capabilityQualifiedDisplayName: string;
  capabilityDisplayState?: string | null;
  capabilityDetailTarget?: unknown;
  results: unknown[];
  addedAt?: number;
}

export interface SettleLibraryInput {
  text: string;
  sourceLang: string | null;
  targetLang: string;
  mode: 'translate' | 'lookup' | string;
  services: LibraryServiceItem[];
  sourceId?: string | null;
}

export interface LibraryDeps {
  setting(key: string): unknown;
  /** Tells every window that the library changed. */
  notifyChanged(change: { entryId?: string; op: 'create' | 'update' | 'delete' }): void;
}

export type EntryRow = {
  id: string;
  snapshot: string | null;
  seen_count: number;
  [column: string]: unknown;
};

const nowSeconds = () => Math.floor(Date.now() / 1000);

// The mark that ends a sentence, before any closing quotes or brackets.
const SENTENCE_END = /[.!?。！？…]["'”’)»」』]*$/u;

/**
 * A word (at most 30 long, no white space), a phrase (at most 80 long), or a
 * sentence (longer). Several words that end as a sentence ends ("The house
 * is red.") are a sentence whatever their length.
 */
export function classifyTextUnit(text: string): 'word' | 'phrase' | 'sentence' {
  const trimmed = text.trim();
  if (trimmed.length <= 30 && !/\s/.test(trimmed)) return 'word';
  if (/\s/.test(trimmed) && SENTENCE_END.test(trimmed)) return 'sentence';
  return trimmed.length <= 80 ? 'phrase' : 'sentence';
}

/** The entry of a normalised text and language pair (a missing source language matches a missing one). */
export async function findEntry(normalized: string, sourceLang: string | null, targetLang: string): Promise<EntryRow | null> {
  const rows = await getDb().select<EntryRow>(
    `SELECT * FROM library_entries
     WHERE normalized_text = $1 AND COALESCE(source_lang, '') = COALESCE($2, '') AND target_lang = $3 LIMIT 1`,
    [normalized, sourceLang, targetLang],
  );
  return rows[0] ?? null;
}

/** The stored snapshot's readable items (none for a missing or unreadable one); items without a time take `addedAt`. */
export function readSnapshot(text: string | null, addedAt?: number): LibraryServiceItem[] {
  if (typeof text !== 'string') return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    console.warn('[library] snapshot JSON parse failed, falling back to null:', error);
    return [];
  }
  if (!Array.isArray(parsed) || parsed.length === 0) return [];
  const first = parsed[0] as Record<string, unknown> | null;
  if (!first || typeof first !== 'object' || !('providerRefKey' in first) || !('results' in first)) return [];
  return parsed
    .filter(
      (item): item is LibraryServiceItem =>
        !!item &&
        typeof item.providerRefKey === 'string' &&
        typeof item.capabilityInstanceRefKey === 'string' &&
        typeof item.capabilityQualifiedDisplayName === 'string',
    )
    .map((item) => ({
      ...item,
      results: resultItemFunctions().normalizeResultItems(item.results) as unknown[],
      ...(typeof item.addedAt !== 'number' && addedAt !== undefined ? { addedAt } : {}),
    }));
}

function providerSourceOf(key: string | undefined): string | null {
  if (!key) return null;
  if (key.startsWith('workflow-provider:v1:')) return 'workflow';
  if (key.startsWith('host-provider:v1:')) return 'host';
  return 'service-capability';
}

/** The provider columns, in table order, from the first item. */
function providerColumns(first: LibraryServiceItem | undefined): unknown[] {
  return [
    first?.providerRefKey ?? null,
    providerSourceOf(first?.providerRefKey),
    first?.capabilityInstanceRefKey ?? null,
    first?.capabilityOwnerType ?? null,
    first?.capabilityOwnerId ?? null,
    first?.capabilityInstanceId ?? null,
    first?.capabilityKind ?? null,
    first?.capabilityOwnerDisplayName ?? null,
    first?.capabilityDisplayName ?? null,
    first?.capabilityQualifiedDisplayName ?? null,
    first?.capabilityDisplayState ?? null,
    first?.capabilityDetailTarget === undefined || first?.capabilityDetailTarget === null ? null : JSON.stringify(first.capabilityDetailTarget),
  ];
}

const PROVIDER_COLUMNS = [
  'provider_ref_key', 'provider_source', 'capability_instance_ref_key', 'capability_owner_type', 'capability_owner_id',
  'capability_instance_id', 'capability_kind', 'capability_owner_display_name', 'capability_display_name',
  'capability_qualified_display_name', 'capability_display_state', 'capability_detail_target_json',
];

export async function mergeIntoEntry(entry: EntryRow, services: LibraryServiceItem[], now: number, deps: LibraryDeps): Promise<void> {
  const incoming = new Map<string, LibraryServiceItem>();
  for (const service of services) if (service.capabilityInstanceRefKey) incoming.set(service.capabilityInstanceRefKey, service);
  const merged: LibraryServiceItem[] = [];
  for (const item of readSnapshot(entry.snapshot)) {
    if (!item.capabilityInstanceRefKey) continue;
    const replacement = incoming.get(item.capabilityInstanceRefKey);
    if (replacement) {
      merged.push({ ...replacement, addedAt: now });
      incoming.delete(item.capabilityInstanceRefKey);
    } else merged.push(item);
  }
  for (const service of incoming.values()) merged.push({ ...service, addedAt: now });
  const assignments = PROVIDER_COLUMNS.map((column, i) => `${column} = $${i + 1}`).join(', ');
  const n = PROVIDER_COLUMNS.length;
  await getDb().execute(
    `UPDATE library_entries SET ${assignments}, snapshot = $${n + 1}, last_seen_at = $${n + 2}, seen_count = seen_count + 1 WHERE id = $${n + 3}`,
    [...providerColumns(merged[0]), merged.length > 0 ? JSON.stringify(merged) : null, now, entry.id],
  );
  deps.notifyChanged({ entryId: entry.id, op: 'update' });
}

/** Inserts a new entry; its snapshot is stored as given (null for none). Answers the new id. */
export async function insertEntry(
  input: Omit<SettleLibraryInput, 'services'>,
  services: LibraryServiceItem[] | null,
  addedBy: 'manual' | 'auto',
  now: number,
  deps: LibraryDeps,
): Promise<string> {
  const id = ulid();
  const columns = ['id', 'text', 'normalized_text', 'source_lang', 'target_lang', 'text_unit', 'mode', ...PROVIDER_COLUMNS,
    'snapshot', 'added_at', 'added_by', 'last_seen_at', 'seen_count', 'source_id', 'mastery_level'];
  const values = [
    id, input.text, normalizeLibraryText(input.text), input.sourceLang, input.targetLang, classifyTextUnit(input.text),
    input.mode === 'lookup' ? 'lookup' : 'translate', ...providerColumns(services?.[0]),
    services === null ? null : JSON.stringify(services), now, addedBy, now, 1, input.sourceId ?? null, 0,
  ];
  await getDb().execute(
    `INSERT INTO library_entries (${columns.join(', ')}) VALUES (${values.map((_, i) => `$${i + 1}`).join(', ')})`,
    values,
  );
  deps.notifyChanged({ entryId: id, op: 'create' });
  return id;
}

const isUniqueFailure = (error: unknown) => /UNIQUE|constraint failed/i.test(String((error as Error)?.message ?? error));

/** Merges the results into the text's entry; without one, adds an entry when auto-save is on for the mode. */
export async function settleLibraryEntry(input: SettleLibraryInput, deps: LibraryDeps): Promise<void> {
  if (input.services.length === 0) return;
  const normalized = normalizeLibraryText(input.text);
  const now = nowSeconds();
  const existing = await findEntry(normalized, input.sourceLang, input.targetLang);
  if (existing) {
    await mergeIntoEntry(existing, input.services, now, deps);
    return;
  }
  const autoSave = deps.setting(input.mode === 'lookup' ? 'library.autoSaveLookup' : 'library.autoSaveTranslate') === true;
  const maxLength = Number(deps.setting('library.autoSaveMaxLength') ?? 500);
  const length = input.text.trim().length;
  if (!autoSave || length < 1 || length > maxLength) return;
  const stamped = input.services.map((service) => ({ ...service, addedAt: now }));
  try {
    await insertEntry(input, stamped, 'auto', now, deps);
  } catch (error) {
    if (!isUniqueFailure(error)) throw error;
    try {
      const raced = await findEntry(normalized, input.sourceLang, input.targetLang);
      if (raced) await mergeIntoEntry(raced, input.services, now, deps);
    } catch (retryError) {
      console.warn('[library] settle race retry failed:', retryError);
    }
  }
}
