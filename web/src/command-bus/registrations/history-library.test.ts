// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initDb, resetClientDbStateForTests } from '../../database/clientDb';
import { createSqlJsHost, type SqlJsHost } from '../../database/testing/sqlJsHost';
import { setTransport } from '../../host';
import { useHistoryVersion, useLibraryVersion } from '../../shell/main-window/navigation-store';
import { provideCommandServices, resetCommandServicesForTests } from './services';
import { historyGroup, libraryGroup } from './translate-history-library';

beforeEach(() => resetCommandServicesForTests());
afterEach(() => setTransport(null));

describe('history mutations', () => {
  it.each(['deleteTranslationGroup', 'clearSourceHistory', 'deleteSourceHistory', 'deleteSingleTranslation'])(
    '%s raises the history version after the service answered',
    async (name) => {
      const service = vi.fn(async () => expect(useHistoryVersion.getState().version).toBe(before));
      provideCommandServices({ history: { [name]: service } });
      const before = useHistoryVersion.getState().version;
      await historyGroup()[name].handler({ sourceId: 's', targetLang: null, mode: 'translate', id: 'x' });
      expect(service).toHaveBeenCalledWith({ sourceId: 's', targetLang: null, mode: 'translate', id: 'x' });
      expect(useHistoryVersion.getState().version).toBe(before + 1);
    },
  );

  it('a failed deletion leaves the version alone', async () => {
    provideCommandServices({ history: { deleteSingleTranslation: async () => Promise.reject(new Error('disk')) } });
    const before = useHistoryVersion.getState().version;
    await expect(historyGroup().deleteSingleTranslation.handler({ id: 'x' })).rejects.toThrow('disk');
    expect(useHistoryVersion.getState().version).toBe(before);
  });
});

describe('library commands', () => {
  let host: SqlJsHost;
  beforeEach(async () => {
    resetClientDbStateForTests();
    host = await createSqlJsHost();
    setTransport(host.transport);
    await initDb();
  });

  it('debugClear deletes every entry and raises the library version', async () => {
    host.sql(`INSERT INTO library_entries (id, text, normalized_text, target_lang, text_unit, mode, added_at, added_by, last_seen_at)
      VALUES ('a', 'x', 'x', 'de', 'word', 'translate', 1, 'manual', 1), ('b', 'y', 'y', 'de', 'word', 'translate', 1, 'manual', 1)`);
    const before = useLibraryVersion.getState().version;
    expect(await libraryGroup().debugClear.handler()).toEqual({ deleted: 2 });
    expect(useLibraryVersion.getState().version).toBe(before + 1);
  });

  it('openInMain asks the main window to open its library', async () => {
    const openLibrary = vi.fn();
    provideCommandServices({ navigation: { openLibrary } });
    await libraryGroup().openInMain.handler({});
    expect(openLibrary).toHaveBeenCalled();
  });
});
