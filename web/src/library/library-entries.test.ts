// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../host';
import { initDb, resetClientDbStateForTests } from '../database/clientDb';
import { batchDeleteEntries, deleteEntry, getEntryById, getEntryByText, isStarred, listEntries, upsertEntry } from './library-entries';
import type { LibraryDeps } from './library';
import { createSqlJsHost, type SqlJsHost } from '../database/testing/sqlJsHost';

const changes: Array<{ entryId?: string; op: string }> = [];
const deps: LibraryDeps = { setting: () => undefined, notifyChanged: (change) => changes.push(change) };
const service = (ref: string, text: string) => ({ providerRefKey: ref, capabilityInstanceRefKey: ref, capabilityQualifiedDisplayName: `Service ${ref}`, results: [{ type: 'text', text }] });

let host: SqlJsHost;

beforeEach(async () => {
  changes.length = 0;
  resetClientDbStateForTests();
  host = await createSqlJsHost();
  setTransport(host.transport);
  await initDb();
});
afterEach(() => setTransport(null));

describe('library entries', () => {
  it('saves by hand, finds the entry by its normalised text, and deletes it', async () => {
    const key = { text: '  Hello   world ', sourceLang: null, targetLang: 'de' };
    const saved = await upsertEntry({ ...key, mode: 'translate', snapshot: [service('a', 'Hallo Welt')], addedBy: 'manual' }, deps);
    expect(saved).toMatchObject({ isNew: true, debounced: false, entry: { text: '  Hello   world ', normalizedText: 'Hello world', addedBy: 'manual', textUnit: 'phrase', providerRefKey: 'a' } });
    expect(await isStarred({ text: 'Hello world', sourceLang: '', targetLang: 'de' })).toBe(true);
    const again = await upsertEntry({ ...key, mode: 'translate', snapshot: null, addedBy: 'manual' }, deps);
    expect(again).toMatchObject({ isNew: false, entry: { seenCount: 2 } });
    await deleteEntry({ id: saved.entry.id }, deps);
    expect(await getEntryByText(key)).toBeNull();
    expect(changes.map((c) => c.op)).toEqual(['create', 'update', 'delete']);
  });

  it('merges a new snapshot into the entry, replacing the same service', async () => {
    const key = { text: 'word', sourceLang: 'en', targetLang: 'de' };
    await upsertEntry({ ...key, mode: 'lookup', snapshot: [service('a', 'alt'), service('b', 'B')], addedBy: 'manual' }, deps);
    const merged = await upsertEntry({ ...key, mode: 'lookup', snapshot: [service('a', 'neu')], addedBy: 'auto' }, deps);
    expect(merged.debounced).toBe(true);
    expect(merged.entry.snapshot?.map((s) => [s.capabilityInstanceRefKey, (s.results[0] as { text: string }).text])).toEqual([['a', 'neu'], ['b', 'B']]);
  });
});

const save = (text: string, extra: Partial<{ sourceLang: string | null; addedBy: 'manual' | 'auto' }> = {}) =>
  upsertEntry({ text, sourceLang: extra.sourceLang ?? null, targetLang: 'de', mode: 'translate', snapshot: null, addedBy: extra.addedBy ?? 'manual' }, deps);

describe('batch deletion', () => {
  it('answers the rows deleted and notifies once', async () => {
    const { entry } = await save('one');
    changes.length = 0;
    expect(await batchDeleteEntries([entry.id, 'missing-1', 'missing-2'], deps)).toBe(1);
    expect(changes).toEqual([{ op: 'delete' }]);
    expect(await batchDeleteEntries(['missing'], deps)).toBe(0);
    expect(await batchDeleteEntries([], deps)).toBe(0);
    expect(changes).toHaveLength(1);
  });

  it('fails whole without touching a save sent meanwhile, and two batches run side by side', async () => {
    const a = (await save('a')).entry;
    const b = (await save('b')).entry;
    host.sql(`CREATE TRIGGER refuse_b BEFORE DELETE ON library_entries WHEN old.text = 'b' BEGIN SELECT RAISE(ABORT, 'refused'); END`);
    const [failed, saved] = await Promise.allSettled([batchDeleteEntries([a.id, b.id], deps), save('c')]);
    expect(failed.status).toBe('rejected');
    expect(saved.status).toBe('fulfilled');
    expect(host.sql('SELECT text FROM library_entries ORDER BY text')).toEqual([{ text: 'a' }, { text: 'b' }, { text: 'c' }]);
    host.sql('DROP TRIGGER refuse_b');
    const c = (await getEntryByText({ text: 'c', sourceLang: null, targetLang: 'de' }))!;
    expect(await Promise.all([batchDeleteEntries([a.id, b.id], deps), batchDeleteEntries([c.id], deps)])).toEqual([2, 1]);
    expect(host.sql('SELECT COUNT(*) AS n FROM library_entries')).toEqual([{ n: 0 }]);
  });
});

describe('listing', () => {
  it('filters, searches literally, sorts and pages with the full total', async () => {
    const hello = (await save('Hello')).entry;
    await save('50% off', { addedBy: 'auto' });
    await save('a longer phrase here', { sourceLang: 'en' });
    host.sql("UPDATE library_entries SET note = 'remember this', added_at = added_at - 10 WHERE text = 'Hello'");
    const texts = async (options: Parameters<typeof listEntries>[0]) => (await listEntries(options)).items.map((e) => e.text);
    expect(await texts({ filters: { search: '%' } })).toEqual(['50% off']);
    expect(await texts({ filters: { search: 'REMEMBER' } })).toEqual(['Hello']);
    expect(await texts({ filters: { textUnit: 'phrase', sourceLang: 'en' } })).toEqual(['a longer phrase here']);
    expect(await texts({ filters: { sourceLang: null, addedBy: 'manual' } })).toEqual(['Hello']);
    expect(await texts({ sort: 'alpha' })).toEqual(['50% off', 'Hello', 'a longer phrase here']);
    expect((await texts({ sort: 'added-desc' })).at(-1)).toBe('Hello');
    expect(await listEntries({ limit: 1, offset: 1, sort: 'alpha' })).toMatchObject({ total: 3, items: [{ text: 'Hello' }] });
    expect(await getEntryById(hello.id)).toMatchObject({ text: 'Hello', note: 'remember this', snapshot: null });
    expect(await getEntryById('nope')).toBeNull();
  });
});
