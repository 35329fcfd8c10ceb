// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../host';
import { initDb, resetClientDbStateForTests } from '../../database/clientDb';
import { createSqlJsHost, type SqlJsHost } from '../../database/testing/sqlJsHost';
import { fakeService, hostWith, registryOf } from '../testing/fakes';
import type { OcrService } from '../registry/registry';

const h = vi.hoisted(() => ({
  settings: {} as Record<string, unknown>,
  services: [] as OcrService[],
  usage: {} as Record<string, unknown>,
  entries: {} as Record<string, unknown>,
}));
vi.mock('../../shell/store/settings-store', () => ({ storeGet: (key: string) => h.settings[key], storeSet: async (key: string, v: unknown) => void (h.settings[key] = v) }));
vi.mock('../../shell/notify/toast', () => ({ toast: Object.assign(() => {}, { error: () => {}, success: () => {} }) }));
vi.mock('../../extension-host/service', () => ({
  capabilityInstanceIndex: { getEntry: (key: string) => h.entries[key] },
  localExtensionUsage: { get: () => h.usage, set: async (v: Record<string, unknown>) => void (h.usage = v) },
}));
vi.mock('../registry', async () => {
  const registry = await vi.importActual<typeof import('../registry/registry')>('../registry/registry');
  const { registryOf: make } = await vi.importActual<typeof import('../testing/fakes')>('../testing/fakes');
  return { ...registry, recognizeRegistry: make(() => h.services) };
});

import { setCaptureSessionSource, type OcrCaptureSession } from './captureSession';
import { reRecognizeInMain, restoreCapture, runRecognize } from './recognition';
import { commandBus } from '../../command-bus';
import { useOcrStore } from '../store/ocrStore';
import { resetOcrBridgeForTests } from '../store/bridge';

const EXT = 'capability-ref:v1:service:inst:cap-01haaaaaaaaaaaaaaaaaaaaaaa';
let db: SqlJsHost;
let host: ReturnType<typeof hostWith>;
let session: OcrCaptureSession | null;

const newSession = (over: Partial<OcrCaptureSession> = {}): OcrCaptureSession => ({ id: 1, mode: 'ocr', startedAt: performance.now(), captureId: '01HCAPTURE0000000000000000', cropWidth: 8, cropHeight: 4, ...over });
const until = (check: () => boolean) => vi.waitFor(() => expect(check()).toBe(true), { timeout: 5000 });

beforeEach(async () => {
  h.settings = { 'ocr.historyRetention': 'limited', 'ocr.historyMaxEntries': 200 };
  h.services = [];
  h.usage = {};
  h.entries = {};
  useOcrStore.getState().reset();
  resetOcrBridgeForTests();
  resetClientDbStateForTests();
  db = await createSqlJsHost();
  host = hostWith(
    {
      show_ocr_window: () => null,
      copy_to_ocr_history: (a) => `/data/ocr-history/${a.captureId}.png`,
      delete_ocr_capture: () => null,
      qr_detect: () => [],
    },
    db.transport,
  );
  setTransport(host.transport);
  await initDb();
  session = null;
  setCaptureSessionSource(() => session);
  for (const level of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('runRecognize', () => {
  it('a recognition over 30 s ends as recognize_timeout with 30000 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const native = fakeService('native:windows-ocr', 'native', () => new Promise(() => {}));
    session = newSession();
    useOcrStore.getState().beginCapture(1, '/tmp/c.bmp', 8, 4, native.id, 'auto');
    const done = runRecognize(session, native, '/tmp/c.bmp', 'auto');
    await vi.advanceTimersByTimeAsync(30000);
    await done;
    expect(useOcrStore.getState()).toMatchObject({ status: 'error', recognizeError: { kind: 'recognize_timeout', timeoutMs: 30000 } });
  });

  it('an extension past its usage limit gives conditions_failed and runs nothing', async () => {
    const run = vi.fn(async () => ({ text: 'x' }));
    const ext = fakeService(EXT, 'extension', run);
    h.entries[EXT] = { conditions: null, usageLimits: [{ id: 'daily', window: 'day', mode: 'sliding', max: 1 }] };
    h.usage = { [`capability-ref-usage:v1:${encodeURIComponent(EXT)}:daily`]: { timestamps: [Date.now()] } };
    session = newSession();
    useOcrStore.getState().beginCapture(1, '/tmp/c.bmp', 8, 4, EXT, 'auto');
    await runRecognize(session, ext, '/tmp/c.bmp', 'auto');
    expect(run).not.toHaveBeenCalled();
    expect(useOcrStore.getState().recognizeError).toEqual({ kind: 'conditions_failed' });
  });

  it('saves the capture and its result, cleans an extension text and answers a capture-only caller', async () => {
    const ext = fakeService(EXT, 'extension', async () => ({ text: '\u200Bhello\u00AD ' }));
    h.entries[EXT] = { conditions: null, usageLimits: [] };
    const resolveCapture = vi.fn();
    session = newSession({ mode: 'capture-only', resolveCapture });
    useOcrStore.getState().beginCapture(1, '/tmp/c.bmp', 8, 4, EXT, 'auto');
    await runRecognize(session, ext, '/tmp/c.bmp', 'auto');
    expect(resolveCapture).toHaveBeenCalledWith({ kind: 'success', text: 'hello' });
    await until(() => db.sql('SELECT count(*) AS n FROM ocr_recognition_results')[0].n === 1);
    expect(db.sql('SELECT image_path, image_width, source_kind FROM ocr_captures')).toEqual([{ image_path: '/data/ocr-history/01HCAPTURE0000000000000000.png', image_width: 8, source_kind: 'screenshot' }]);
  });

  it('a late result of an earlier capture is saved but does not change the store', async () => {
    let finish: (v: { text: string }) => void = () => {};
    const native = fakeService('native:windows-ocr', 'native', () => new Promise((r) => (finish = r)));
    session = newSession();
    const first = session;
    useOcrStore.getState().beginCapture(1, '/tmp/c.bmp', 8, 4, native.id, 'auto');
    const done = runRecognize(first, native, '/tmp/c.bmp', 'auto');
    session = newSession({ id: 2, captureId: '01HCAPTURE0000000000000002' });
    useOcrStore.getState().beginCapture(2, '/tmp/d.bmp', 8, 4, native.id, 'auto');
    finish({ text: 'late' });
    await done;
    expect(useOcrStore.getState()).toMatchObject({ status: 'recognizing', currentSessionId: 2 });
    await until(() => db.sql('SELECT count(*) AS n FROM ocr_captures')[0].n === 1);
  });
});

describe('ocr.reRecognize in main', () => {
  it('answers the stored result for the same service and language unless refreshed or retention is "none"', async () => {
    const run = vi.fn(async () => ({ text: 'fresh' }));
    h.services = [fakeService('native:windows-ocr', 'native', run)];
    db.sql("INSERT INTO ocr_captures (id, image_path, captured_at) VALUES ('C1', '/h/C1.png', 1)");
    const args = { serviceId: 'native:windows-ocr', imagePath: '/h/C1.png', lang: 'en', captureId: 'C1' };
    expect(await reRecognizeInMain(args)).toMatchObject({ text: 'fresh', fromCache: false });
    await until(() => db.sql('SELECT count(*) AS n FROM ocr_recognition_results')[0].n === 1);
    expect(await reRecognizeInMain(args)).toMatchObject({ text: 'fresh', fromCache: true });
    expect(await reRecognizeInMain({ ...args, forceRefresh: true })).toMatchObject({ fromCache: false });
    h.settings['ocr.historyRetention'] = 'none';
    expect(await reRecognizeInMain(args)).toMatchObject({ fromCache: false });
    expect(run).toHaveBeenCalledTimes(3);
    await expect(reRecognizeInMain({ ...args, serviceId: 'nope', captureId: null })).rejects.toThrow('OCR service not found: nope');
  });

  it('reads again when the language or the text joining changed since the stored result, and keeps the newest reading', async () => {
    let join = { cjkLatinSpace: true, useNativeTextJoin: false };
    const run = vi.fn(async (_path: string, lang: string) => ({ text: `read ${lang} ${join.useNativeTextJoin ? 'engine' : 'joined'}` }));
    h.services = [{ ...fakeService('native:windows-ocr', 'native', run, ['auto', 'en', 'de']), readSettings: () => join }];
    db.sql("INSERT INTO ocr_captures (id, image_path, captured_at) VALUES ('C1', '/h/C1.png', 1)");
    const args = { serviceId: 'native:windows-ocr', imagePath: '/h/C1.png', lang: 'en', captureId: 'C1' };
    const rows = () => db.sql('SELECT lang, recognized_text AS text FROM ocr_recognition_results ORDER BY lang');
    expect(await reRecognizeInMain(args)).toMatchObject({ text: 'read en joined', fromCache: false });
    await until(() => rows().length === 1);
    expect(await reRecognizeInMain(args)).toMatchObject({ text: 'read en joined', fromCache: true });
    expect(await reRecognizeInMain({ ...args, lang: 'de' })).toMatchObject({ text: 'read de joined', fromCache: false });
    join = { cjkLatinSpace: true, useNativeTextJoin: true };
    expect(await reRecognizeInMain(args)).toMatchObject({ text: 'read en engine', fromCache: false });
    await until(() => rows().some((r) => r.text === 'read en engine'));
    expect(await reRecognizeInMain(args)).toMatchObject({ text: 'read en engine', fromCache: true });
    // A result stored before the settings were kept with it is read again once.
    db.sql("UPDATE ocr_recognition_results SET provider_meta_json = '{\"source\":\"host\"}' WHERE lang = 'en'");
    expect(await reRecognizeInMain(args)).toMatchObject({ fromCache: false });
    expect(run).toHaveBeenCalledTimes(4);
  });
});

describe('ocr.restoreCapture', () => {
  it('reopens a capture read by two services with the earliest result, marked as from the history', async () => {
    db.sql("INSERT INTO ocr_captures (id, image_path, image_width, image_height, source_kind, captured_at) VALUES ('C1', '/h/C1.png', 6, 2, 'file-import', 1)");
    db.sql(`INSERT INTO ocr_recognition_results (id, capture_id, provider_ref_key, provider_source, lang, recognized_text, elapsed_ms, created_at)
            VALUES ('b', 'C1', '${EXT}', 'service-capability', 'de', 'later', 9, 20), ('a', 'C1', 'native:windows-ocr', 'host', 'en', 'first', 4, 10)`);
    host = hostWith({ 'plugin:window|is_visible': () => true, ensure_ocr_window: () => null, show_ocr_window: () => null }, db.transport);
    setTransport(host.transport);
    const sent: unknown[] = [];
    vi.spyOn(commandBus, 'execute').mockImplementation(async (_id: string, payload?: unknown) => void sent.push(payload));
    await restoreCapture({ captureId: 'C1' });
    expect(useOcrStore.getState()).toMatchObject({
      status: 'done', text: 'first', recognizeFromCache: true, currentServiceId: 'native:windows-ocr', currentLang: 'en',
      currentCaptureId: 'C1', currentSourceKind: 'file-import', imageWidth: 6,
    });
    expect(sent.map((p) => (p as { action: string }).action)).toEqual(['beginCapture', 'setRecognizeResult']);
    expect(host.commands().filter((c) => !c.startsWith('plugin:'))).toEqual(['ensure_ocr_window', 'show_ocr_window']);
  });
});
