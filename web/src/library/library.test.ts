// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../host';
import { initDb, resetClientDbStateForTests } from '../database/clientDb';
import { classifyTextUnit, normalizeLibraryText, settleLibraryEntry, type LibraryServiceItem } from './library';
import { createSqlJsHost, type SqlJsHost } from '../database/testing/sqlJsHost';

let host: SqlJsHost;
const REF_A = 'capability-ref:v1:service:a%231:cap-01hzzzzzzzzzzzzzzzzzzzzzza';
const REF_B = 'capability-ref:v1:service:b%231:cap-01hzzzzzzzzzzzzzzzzzzzzzzb';

const service = (ref: string, text: string): LibraryServiceItem => ({
  providerRefKey: ref,
  capabilityInstanceRefKey: ref,
  capabilityOwnerType: 'service',
  capabilityOwnerId: ref.includes('a%23') ? 'a#1' : 'b#1',
  capabilityInstanceId: ref.slice(-30),
  capabilityKind: 'translation',
  capabilityDisplayName: 'Translate',
  capabilityQualifiedDisplayName: 'A / Translate',
  capabilityDisplayState: 'current',
  results: [{ type: 'text', text }],
});

function deps(settings: Record<string, unknown>) {
  const changes: Array<{ entryId?: string; op: string }> = [];
  return { changes, deps: { setting: (key: string) => settings[key], notifyChanged: (c: { entryId?: string; op: 'create' | 'update' | 'delete' }) => changes.push(c) } };
}

const entries = () => host.sql('SELECT text, source_lang, added_by, seen_count, snapshot, provider_ref_key FROM library_entries');

beforeEach(async () => {
  resetClientDbStateForTests();
  host = await createSqlJsHost();
  setTransport(host.transport);
  await initDb();
});
afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

describe('text units', () => {
  it.each([
    ['house', 'word'],
    ['a'.repeat(30), 'word'],
    ['ice cream', 'phrase'],
    ['Hello world!', 'sentence'],
    ['The house is red.', 'sentence'],
    ['He said "come here."', 'sentence'],
    ['e.g.', 'word'],
    ['x'.repeat(81), 'sentence'],
    [`${'word '.repeat(16)}end`, 'sentence'],
  ])('%j is a %s', (text, unit) => {
    expect(classifyTextUnit(text)).toBe(unit);
  });
});

describe('library settle', () => {
  it('normalises a text like the text sources', () => {
    expect(normalizeLibraryText(' Cafe\u0301 \t au\n lait ')).toBe('Café au lait');
  });

  it('adds an entry only with auto-save on and within the length, then merges later results into it', async () => {
    const off = deps({});
    await settleLibraryEntry({ text: 'hello', sourceLang: null, targetLang: 'de', mode: 'translate', services: [service(REF_A, 'hallo')] }, off.deps);
    expect(entries()).toEqual([]);
    const on = deps({ 'library.autoSaveTranslate': true, 'library.autoSaveMaxLength': 3 });
    await settleLibraryEntry({ text: 'hello', sourceLang: null, targetLang: 'de', mode: 'translate', services: [service(REF_A, 'hallo')] }, on.deps);
    expect(entries()).toEqual([]);
    const save = deps({ 'library.autoSaveTranslate': true });
    await settleLibraryEntry({ text: 'hello', sourceLang: null, targetLang: 'de', mode: 'translate', services: [service(REF_A, 'hallo')] }, save.deps);
    expect(entries()).toMatchObject([{ text: 'hello', added_by: 'auto', seen_count: 1, provider_ref_key: REF_A }]);
    // Existing entries merge whatever the auto-save setting says.
    await settleLibraryEntry(
      { text: ' hello ', sourceLang: '', targetLang: 'de', mode: 'translate', services: [service(REF_B, 'servus'), service(REF_A, 'hallo!')] },
      off.deps,
    );
    const [row] = entries();
    expect(row.seen_count).toBe(2);
    expect(JSON.parse(row.snapshot as string).map((s: LibraryServiceItem) => [s.capabilityInstanceRefKey, (s.results[0] as { text: string }).text])).toEqual([
      [REF_A, 'hallo!'],
      [REF_B, 'servus'],
    ]);
    expect(off.changes.map((c) => c.op)).toEqual(['update']);
  });

  it('merges into the entry another writer added at the same moment', async () => {
    const save = deps({ 'library.autoSaveLookup': true });
    host.sql(
      "INSERT INTO library_entries (id, text, normalized_text, source_lang, target_lang, text_unit, mode, added_by) VALUES ('E1', 'word', 'word', 'en', 'de', 'word', 'lookup', 'manual')",
    );
    // The first lookup runs before the other writer's insert lands: it sees no entry.
    let hidden = false;
    setTransport({
      ...host.transport,
      invoke: async <T>(cmd: string, args: Record<string, unknown>) => {
        if (!hidden && cmd === 'client_sqlite_select' && String(args.query).includes('FROM library_entries')) {
          hidden = true;
          return [] as T;
        }
        return host.transport.invoke<T>(cmd, args);
      },
    });
    await settleLibraryEntry({ text: 'word', sourceLang: 'en', targetLang: 'de', mode: 'lookup', services: [service(REF_A, 'Wort')] }, save.deps);
    expect(entries()).toMatchObject([{ added_by: 'manual', seen_count: 2 }]);
    expect(save.changes).toEqual([{ entryId: 'E1', op: 'update' }]);
  });
});
