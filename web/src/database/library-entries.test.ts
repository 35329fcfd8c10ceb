// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../host';
import { initDb, resetClientDbStateForTests } from './clientDb';
import { deleteEntry, getEntryByText, isStarred, upsertEntry } from './library-entries';
import type { LibraryDeps } from './library';
import { createSqlJsHost } from './testing/sqlJsHost';

const changes: Array<{ entryId?: string; op: string }> = [];
const deps: LibraryDeps = { setting: () => undefined, notifyChanged: (change) => changes.push(change) };
const service = (ref: string, text: string) => ({ providerRefKey: ref, capabilityInstanceRefKey: ref, capabilityQualifiedDisplayName: `Service ${ref}`, results: [{ type: 'text', text }] });

beforeEach(async () => {
  changes.length = 0;
  resetClientDbStateForTests();
  setTransport((await createSqlJsHost()).transport);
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
