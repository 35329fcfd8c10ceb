// @vitest-environment node
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { setTransport } from '../../host';
import { initDb, resetClientDbStateForTests } from '../../database/clientDb';
import { createSqlJsHost, type SqlJsHost } from '../../database/testing/sqlJsHost';
import { hostWith } from '../testing/fakes';

const h = vi.hoisted(() => ({ values: {} as Record<string, unknown>, listeners: new Map<string, (v: unknown) => void>() }));
vi.mock('../../shell/store/settings-store', () => ({
  storeGet: (key: string) => h.values[key],
  storeSubscribe: (key: string, listener: (v: unknown) => void) => {
    h.listeners.set(key, listener);
    return () => h.listeners.delete(key);
  },
}));

import { watchOcrRetentionNone } from './retentionWatch';

let db: SqlJsHost;
let host: ReturnType<typeof hostWith>;
const rows = () => db.sql('SELECT (SELECT count(*) FROM ocr_captures) AS c, (SELECT count(*) FROM ocr_recognition_results) AS r')[0];

beforeEach(async () => {
  resetClientDbStateForTests();
  db = await createSqlJsHost();
  host = hostWith({ delete_ocr_capture: () => null }, db.transport);
  setTransport(host.transport);
  await initDb();
  db.sql("INSERT INTO ocr_captures (id, image_path, captured_at) VALUES ('A', '/h/A.png', 1), ('B', '/h/B.png', 2)");
  db.sql("INSERT INTO ocr_recognition_results (id, capture_id, provider_ref_key, provider_source, lang, created_at) VALUES ('r', 'A', 'p', 'host', 'en', 1)");
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

it('"none" found at start empties both tables and the history folder without any capture saved', async () => {
  h.values = { 'ocr.historyRetention': 'none' };
  const stop = watchOcrRetentionNone();
  await vi.waitFor(() => expect(host.calls).toEqual([{ cmd: 'delete_ocr_capture', args: { captureId: '__all__' } }]));
  expect(rows()).toEqual({ c: 0, r: 0 });
  stop();
});

it('switching to "none" later empties the history; other values keep it', async () => {
  h.values = { 'ocr.historyRetention': 'limited' };
  watchOcrRetentionNone();
  h.listeners.get('ocr.historyRetention')!('unlimited');
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(rows()).toEqual({ c: 2, r: 1 });
  h.listeners.get('ocr.historyRetention')!('none');
  await vi.waitFor(() => expect(rows()).toEqual({ c: 0, r: 0 }));
  await vi.waitFor(() => expect(host.commands()).toEqual(['delete_ocr_capture']));
});
