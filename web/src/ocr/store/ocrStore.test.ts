import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyBridgePayload, hydrateFromSnapshot, resetOcrBridgeForTests } from './bridge';
import { selectOcrStateSnapshot, useOcrStore, type OcrCaptureItem } from './ocrStore';

const store = () => useOcrStore.getState();
const item = (sessionId: number, change: Partial<OcrCaptureItem> = {}): OcrCaptureItem => ({
  sessionId,
  captureId: `C${sessionId}`,
  imagePath: `/tmp/${sessionId}.png`,
  imageWidth: 10,
  imageHeight: 10,
  status: 'done',
  text: null,
  recognizeError: null,
  qrCodes: null,
  regions: null,
  serviceId: 'native:windows-ocr',
  lang: 'auto',
  sourceKind: 'file-import',
  elapsedMs: null,
  fromCache: false,
  ...change,
});
const begin = (sessionId: number, captureId = `C${sessionId}`) =>
  applyBridgePayload({ action: 'beginCapture', sessionId, args: { imagePath: `/tmp/${sessionId}.bmp`, width: 4, height: 3, serviceId: 'native:windows-ocr', lang: 'en', captureId } });

beforeEach(() => {
  store().reset();
  resetOcrBridgeForTests();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('store', () => {
  it('ignores results after setNoService and while idle', () => {
    store().setRecognizeResult('x');
    expect(store().status).toBe('idle');
    store().beginCapture(1, '/a.bmp', 1, 1, null, 'auto');
    store().setNoService();
    store().setRecognizeResult('x');
    store().setQrResult([]);
    expect(store()).toMatchObject({ status: 'noService', text: null, qrCodes: null });
  });

  it('merges the texts of done entries with a blank line', () => {
    store().setAppendModeEnabled(true);
    store().filmstripQueueCaptures([item(1, { text: 'A' }), item(2, { status: 'error' }), item(3, { text: 'B' })]);
    expect(store().mergeCaptureListText()).toBe('A\n\nB');
    expect(store()).toMatchObject({ text: 'A\n\nB', status: 'done' });
  });

  it('deleting keeps the selection on its entry, and the only entry leaves the empty projection', () => {
    store().setAppendModeEnabled(true);
    store().filmstripQueueCaptures([item(1), item(2), item(3)]);
    store().filmstripSelect(2);
    store().filmstripDeleteCapture(1);
    expect(store()).toMatchObject({ selectedCaptureIndex: 1, currentSessionId: 3 });
    store().filmstripBatchDeleteCaptures([2, 3]);
    expect(store()).toMatchObject({ selectedCaptureIndex: -1, status: 'idle', imagePath: null, currentLang: 'auto' });
  });

  it('entering append mode lists the current image; leaving empties the filmstrip', () => {
    store().beginCapture(4, '/a.bmp', 2, 2, 'native:windows-ocr', 'en', 'screenshot', 'CAP');
    store().setRecognizeResult('hello');
    store().toggleAppendMode();
    expect(store().captures).toEqual([expect.objectContaining({ sessionId: 4, captureId: 'CAP', status: 'done', text: 'hello' })]);
    expect(store().selectedCaptureIndex).toBe(0);
    store().toggleAppendMode();
    expect(store()).toMatchObject({ appendMode: false, captures: [], selectedCaptureIndex: -1 });
  });
});

describe('bridge in the OCR window', () => {
  it('drops results of a session it never accepted, and stale beginnings', () => {
    begin(6);
    applyBridgePayload({ action: 'setRecognizeResult', sessionId: 5, args: { text: 'late' } });
    expect(console.info).toHaveBeenCalledWith('[ocr-store-bridge] drop setRecognizeResult (session 5 not in acceptedSet)');
    begin(5);
    expect(console.info).toHaveBeenCalledWith('[ocr-store-bridge] drop stale beginCapture (session 5 < max 6)');
    applyBridgePayload({ action: 'setRecognizeResult', sessionId: 6, args: { text: 'ok', elapsedMs: 3 } });
    expect(store()).toMatchObject({ status: 'done', text: 'ok', currentSessionId: 6 });
  });

  it('in append mode a known capture id selects its entry instead of adding one', () => {
    store().setAppendModeEnabled(true);
    begin(1, 'X');
    begin(2, 'Y');
    begin(3, 'X');
    expect(store().captures.map((c) => c.captureId)).toEqual(['X', 'Y']);
    expect(store().selectedCaptureIndex).toBe(0);
    applyBridgePayload({ action: 'setRecognizeResult', sessionId: 2, args: { text: 'y' } });
    expect(store().captures[1]).toMatchObject({ status: 'done', text: 'y' });
  });

  it('queued imports take the results of their own sessions once they begin', () => {
    store().setAppendModeEnabled(true);
    store().filmstripQueueCaptures([item(7, { status: 'queued' }), item(8, { status: 'queued' })]);
    begin(7);
    applyBridgePayload({ action: 'setRecognizeResult', sessionId: 7, args: { text: 'seven' } });
    begin(8);
    applyBridgePayload({ action: 'setRecognizeError', sessionId: 8, args: { error: { kind: 'file_read_failed' } } });
    expect(store().captures.map((c) => [c.status, c.text])).toEqual([
      ['done', 'seven'],
      ['error', null],
    ]);
    expect(console.info).not.toHaveBeenCalledWith(expect.stringContaining('not in acceptedSet'));
  });

  it('a snapshot still recognising does not overwrite a result shown for the same session', () => {
    begin(2);
    applyBridgePayload({ action: 'setRecognizeResult', sessionId: 2, args: { text: 'done', elapsedMs: 8 } });
    const snapshot = { ...selectOcrStateSnapshot(store()), status: 'recognizing' as const, text: null };
    hydrateFromSnapshot(snapshot);
    expect(store()).toMatchObject({ status: 'done', text: 'done' });
    hydrateFromSnapshot({ ...snapshot, currentSessionId: 1 });
    expect(console.info).toHaveBeenCalledWith('[ocr-store-bridge] drop stale hydrate snapshot (session 1 < max 2)');
    hydrateFromSnapshot({ ...snapshot, status: 'done', text: 'new', recognizeElapsedMs: null, regions: null, currentSessionId: 9 });
    expect(store()).toMatchObject({ text: 'new', currentSessionId: 9 });
    applyBridgePayload({ action: 'setQrResult', sessionId: 9, args: { codes: [] } });
    expect(store().qrCodes).toEqual([]);
  });
});
