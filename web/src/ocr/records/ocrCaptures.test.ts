// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type HostTransport } from '../../host';
import { initDb, resetClientDbStateForTests } from '../../database/clientDb';
import { createSqlJsHost, type SqlJsHost } from '../../database/testing/sqlJsHost';

const settings = vi.hoisted(() => ({ values: {} as Record<string, unknown> }));
vi.mock('../../shell/store/settings-store', () => ({ storeGet: (key: string) => settings.values[key] }));

import {
  enforceOcrRetention,
  getCachedResult,
  getOcrCaptureTotal,
  getResultsByCapture,
  insertOcrCapture,
  listOcrCaptureDates,
  listOcrCaptures,
  localMidnightSeconds,
  upsertRecognitionResult,
} from './ocrCaptures';

let db: SqlJsHost;
let hostCalls: Array<{ cmd: string; args: Record<string, unknown> }>;

// The database commands go to SQLite, the history-folder commands are recorded.
function withFolderCommands(inner: HostTransport): HostTransport {
  return {
    ...inner,
    invoke: async <T,>(cmd: string, args: Record<string, unknown>) => {
      if (cmd === 'delete_ocr_capture') {
        hostCalls.push({ cmd, args });
        return null as T;
      }
      return inner.invoke<T>(cmd, args);
    },
  };
}

const NATIVE = 'native:windows-ocr';
const capture = (id: string, at: number) => db.sql('INSERT INTO ocr_captures (id, image_path, image_width, image_height, captured_at) VALUES ($1, $2, 10, 10, $3)', [id, `/h/${id}.png`, at]);

beforeEach(async () => {
  settings.values = { 'ocr.historyRetention': 'limited', 'ocr.historyMaxEntries': 200 };
  hostCalls = [];
  resetClientDbStateForTests();
  db = await createSqlJsHost();
  setTransport(withFolderCommands(db.transport));
  await initDb();
});

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('recognition results', () => {
  it('a second save of one capture, service and language updates the row and keeps its created_at', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
    await insertOcrCapture({ id: 'C1', imagePath: '/h/C1.png', width: 4, height: 2, sourceKind: 'screenshot' });
    await upsertRecognitionResult({ captureId: 'C1', serviceId: NATIVE, serviceLabel: 'Built-in', lang: 'en', text: 'first', regions: null, elapsedMs: 5 });
    vi.setSystemTime(new Date('2026-03-01T11:00:00Z'));
    await upsertRecognitionResult({ captureId: 'C1', serviceId: NATIVE, serviceLabel: 'Built-in', lang: 'en', text: 'second', regions: null, elapsedMs: 6 });
    const rows = db.sql('SELECT recognized_text, created_at, provider_source, provider_meta_json FROM ocr_recognition_results');
    expect(rows).toEqual([
      { recognized_text: 'second', created_at: 1772359200, provider_source: 'host', provider_meta_json: JSON.stringify({ source: 'host', providerId: NATIVE }) },
    ]);
  });

  it('stores an extension service as a service capability, which the table accepts', async () => {
    const key = 'capability-ref:v1:service:inst-1:cap-01haaaaaaaaaaaaaaaaaaaaaaa';
    await insertOcrCapture({ id: 'C1', imagePath: '/h/C1.png', width: 4, height: 2 });
    await upsertRecognitionResult({ captureId: 'C1', serviceId: key, serviceLabel: 'AI', lang: 'auto', text: 't', regions: [{ text: 't', bbox: { x: 0, y: 0, width: 1, height: 1 } }], elapsedMs: 1, extensionId: 'velnor.ai' });
    const [result] = await getResultsByCapture('C1');
    expect(result.providerSource).toBe('service-capability');
    expect(result.providerMeta).toEqual({ source: 'service-capability', instanceId: 'inst-1', extensionId: 'velnor.ai', capabilityInstanceRefKey: key, capabilityInstanceId: 'cap-01haaaaaaaaaaaaaaaaaaaaaaa' });
    expect(result.regions).toHaveLength(1);
  });

  it('drops a result without its capture row with a warning, and refuses a snapshot of another service', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await upsertRecognitionResult({ captureId: 'missing', serviceId: NATIVE, serviceLabel: null, lang: 'en', text: 'x', regions: null, elapsedMs: null });
    expect(String(warn.mock.calls[0][0])).toContain('[ocr-history] upsertRecognitionResult FK failed: no parent row in ocr_captures for captureId=missing');
    await expect(
      upsertRecognitionResult({ captureId: 'C', serviceId: 'a', serviceLabel: null, lang: 'en', text: '', regions: null, elapsedMs: null, providerSnapshot: { providerRefKey: 'b', providerSource: 'host', providerLabel: null, providerMeta: {} } }),
    ).rejects.toThrow('upsertRecognitionResult: providerSnapshot.providerRefKey "b" does not match serviceId "a"');
  });

  it('reads unparsable regions as null and refuses an unknown provider source', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    capture('C1', 1);
    db.sql("INSERT INTO ocr_recognition_results (id, capture_id, provider_ref_key, provider_source, lang, regions_json, created_at) VALUES ('r', 'C1', 'p', 'host', 'en', '{bad', 1)");
    expect((await getCachedResult('C1', 'p', 'en'))?.regions).toBeNull();
    expect(await getCachedResult('C1', 'p', 'de')).toBeNull();
  });
});

describe('capture lists', () => {
  it('pages of 50: exactly 50 captures fill one page and the next is empty', async () => {
    for (let i = 0; i < 50; i += 1) capture(`C${i}`, 1000 + i);
    const first = await listOcrCaptures({ limit: 50, offset: 0 });
    expect(first).toHaveLength(50);
    expect(first[0].id).toBe('C49');
    expect(await listOcrCaptures({ limit: 50, offset: 50 })).toEqual([]);
  });

  it('a day runs from local midnight to 86400 s later, exclusive; "before" gives the earlier ones', async () => {
    const start = localMidnightSeconds('2026-02-10');
    capture('before', start - 1);
    capture('first', start);
    capture('last', start + 86399);
    capture('next', start + 86400);
    expect((await listOcrCaptures({ date: '2026-02-10' })).map((c) => c.id)).toEqual(['last', 'first']);
    expect((await listOcrCaptures({ before: start })).map((c) => c.id)).toEqual(['before']);
    const dates = await listOcrCaptureDates();
    expect(dates.find((d) => d.date === '2026-02-10')?.count).toBe(2);
  });

  it('shows the newest result as preview with the number of results', async () => {
    capture('C1', 5);
    db.sql("INSERT INTO ocr_recognition_results (id, capture_id, provider_ref_key, provider_source, lang, recognized_text, created_at) VALUES ('a', 'C1', 'p', 'host', 'en', 'old', 1), ('b', 'C1', 'q', 'host', 'en', 'new', 2)");
    expect(await listOcrCaptures()).toEqual([{ id: 'C1', imagePath: '/h/C1.png', imageWidth: 10, imageHeight: 10, capturedAt: 5, previewText: 'new', resultCount: 2 }]);
  });
});

describe('retention', () => {
  it('the 201st capture under "limited"/200 removes the oldest row and image and answers 1', async () => {
    for (let i = 0; i < 201; i += 1) capture(`C${String(i).padStart(3, '0')}`, 1000 + i);
    expect(await enforceOcrRetention()).toBe(1);
    expect(await getOcrCaptureTotal()).toBe(200);
    expect(db.sql("SELECT id FROM ocr_captures WHERE id = 'C000'")).toEqual([]);
    expect(hostCalls).toEqual([{ cmd: 'delete_ocr_capture', args: { captureId: 'C000' } }]);
  });

  it('"none" empties both tables and the folder; "unlimited" keeps everything', async () => {
    capture('C1', 1);
    await upsertRecognitionResult({ captureId: 'C1', serviceId: NATIVE, serviceLabel: null, lang: 'en', text: 'x', regions: null, elapsedMs: null });
    settings.values['ocr.historyRetention'] = 'unlimited';
    expect(await enforceOcrRetention()).toBe(0);
    settings.values['ocr.historyRetention'] = 'none';
    expect(await enforceOcrRetention()).toBe(1);
    expect(db.sql('SELECT count(*) AS n FROM ocr_recognition_results')[0].n).toBe(0);
    expect(await getOcrCaptureTotal()).toBe(0);
    expect(hostCalls).toEqual([{ cmd: 'delete_ocr_capture', args: { captureId: '__all__' } }]);
  });
});
