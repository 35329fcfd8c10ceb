// @vitest-environment node
// The screenshot capture flow joined to recognition: a finished capture ends
// in the OCR window's store, or in the text a capture-only caller waits for.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../host';
import { initDb, resetClientDbStateForTests } from '../../database/clientDb';
import { createSqlJsHost, type SqlJsHost } from '../../database/testing/sqlJsHost';
import { CaptureFlow, type CaptureFlowDeps, type CaptureHandoff } from '../../screenshot/capture-flow';
import { EVENT_CAPTURE_DONE } from '../../screenshot/constants';
import { allocateSessionId, resetSessionIdsForTests } from '../../screenshot/session-ids';
import { fakeService, hostWith } from '../testing/fakes';
import type { OcrService } from '../registry/registry';

const h = vi.hoisted(() => ({ settings: {} as Record<string, unknown>, services: [] as OcrService[] }));
vi.mock('../../shell/store/settings-store', () => ({ storeGet: (key: string) => h.settings[key], storeSet: async (key: string, v: unknown) => void (h.settings[key] = v) }));
vi.mock('../../shell/notify/toast', () => ({ toast: Object.assign(() => {}, { error: () => {}, success: () => {} }) }));
vi.mock('../../extension-host/service', () => ({
  capabilityInstanceIndex: { getEntry: () => undefined },
  localExtensionUsage: { get: () => ({}), set: async () => {} },
}));
vi.mock('../registry', async () => {
  const registry = await vi.importActual<typeof import('../registry/registry')>('../registry/registry');
  const { registryOf: make } = await vi.importActual<typeof import('../testing/fakes')>('../testing/fakes');
  return { ...registry, recognizeRegistry: make(() => h.services) };
});

import { commandBus } from '../../command-bus';
import { joinCaptureFlow } from './captureHandoff';
import { restoreCapture } from './recognition';
import { useOcrStore } from '../store/ocrStore';
import { resetOcrBridgeForTests } from '../store/bridge';

type Handler = (event: { payload: unknown }) => void;
let db: SqlJsHost;
let host: ReturnType<typeof hostWith>;
const until = (check: () => boolean) => vi.waitFor(() => expect(check()).toBe(true), { timeout: 5000 });

/** The real capture flow over a fake overlay host, joined as the main window joins it. */
function joinedFlow() {
  const handlers = new Map<string, Handler>();
  let handoff: CaptureHandoff | null = null;
  const deps: CaptureFlowDeps = {
    invoke: (async (cmd: string) =>
      cmd === 'start_screenshot_overlay' ? { requestedProvider: 'auto', effectiveProvider: 'native', actualProvider: 'native', fallbackReason: null } : null) as CaptureFlowDeps['invoke'],
    listen: (async (event: string, handler: Handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    }) as CaptureFlowDeps['listen'],
    ocrEnabled: () => true,
    ocrLanguage: () => 'auto',
    readProvider: () => 'auto',
    recordLastCapture: () => {},
    markShortcutsPaused: () => {},
    clearShortcutsPaused: () => {},
    track: async () => {},
    toastError: vi.fn(),
    permissionGuide: vi.fn(),
    t: (key) => key,
    detectQrCodes: async () => [{ content: 'https://example.org', bbox: { x: 1, y: 1, width: 4, height: 4 } }],
    now: () => performance.now(),
    handoff: () => handoff,
  };
  const flow = new CaptureFlow(deps);
  joinCaptureFlow(flow, (next) => (handoff = next));
  const done = (sessionId: number, croppedPath = '/tmp/ocr-1-cropped.bmp') =>
    handlers.get(EVENT_CAPTURE_DONE)?.({ payload: { sessionId, croppedPath, cropWidth: 40, cropHeight: 12 } });
  return { flow, done };
}

beforeEach(async () => {
  h.settings = { 'ocr.historyRetention': 'limited', 'ocr.historyMaxEntries': 200, 'ocr.language': 'auto' };
  h.services = [];
  resetSessionIdsForTests();
  useOcrStore.getState().reset();
  resetOcrBridgeForTests();
  resetClientDbStateForTests();
  db = await createSqlJsHost();
  host = hostWith(
    {
      show_ocr_window: () => null,
      ensure_ocr_window: () => null,
      copy_to_ocr_history: (a) => `/data/ocr-history/${a.captureId}.png`,
      delete_ocr_capture: () => null,
      'plugin:event|emit_to': () => null,
    },
    db.transport,
  );
  setTransport(host.transport);
  await initDb();
  for (const level of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

describe('a finished capture handed to recognition', () => {
  it('ends with the recognised text and QR codes in the OCR window, the capture kept in the history', async () => {
    const run = vi.fn(async () => ({ text: 'Hello capture' }));
    h.services = [fakeService('native:windows-ocr', 'native', run)];
    const { flow, done } = joinedFlow();
    await flow.start({ mode: 'ocr' });
    const id = flow.currentSession!.id;
    done(id);
    await until(() => useOcrStore.getState().status === 'done');
    expect(run).toHaveBeenCalledWith('/tmp/ocr-1-cropped.bmp', 'auto');
    expect(useOcrStore.getState()).toMatchObject({ currentSessionId: id, imagePath: '/tmp/ocr-1-cropped.bmp', currentServiceId: 'native:windows-ocr' });
    expect(useOcrStore.getState().text).toBe('Hello capture');
    await until(() => JSON.stringify(useOcrStore.getState()).includes('https://example.org'));
    expect(host.commands()).toContain('show_ocr_window');
    await until(() => db.sql('SELECT count(*) AS n FROM ocr_captures')[0].n === 1);
    expect(db.sql('SELECT image_path, image_width FROM ocr_captures')).toEqual([{ image_path: `/data/ocr-history/${flow.currentSession!.captureId}.png`, image_width: 40 }]);
  });

  it('shows the OCR window while the capture is recognised, once the window holds that capture', async () => {
    let finish: (value: { text: string }) => void = () => {};
    const run = vi.fn(() => new Promise<{ text: string }>((resolve) => (finish = resolve)));
    h.services = [fakeService('native:windows-ocr', 'native', run)];
    let asked = 0;
    let held = 0;
    const execute = commandBus.execute.bind(commandBus);
    vi.spyOn(commandBus, 'execute').mockImplementation(async (id: string, args?: unknown) => {
      if (id !== 'ocr.getState') return execute(id, args);
      asked += 1;
      return { currentSessionId: asked >= 3 ? held : 0 }; // the window's page catches up on the third look
    });
    const { flow, done } = joinedFlow();
    await flow.start({ mode: 'ocr' });
    held = flow.currentSession!.id;
    done(held);
    await until(() => host.commands().includes('show_ocr_window'));
    expect(asked).toBeGreaterThanOrEqual(3);
    expect(useOcrStore.getState().status).toBe('recognizing');
    finish({ text: 'late text' });
    await until(() => useOcrStore.getState().status === 'done');
  });

  it('answers a capture-only caller with the text and does not open the window', async () => {
    h.services = [fakeService('native:windows-ocr', 'native', async () => ({ text: 'workflow text' }))];
    const { flow, done } = joinedFlow();
    const answer = flow.captureText();
    await until(() => flow.currentSession !== null);
    done(flow.currentSession!.id);
    await expect(answer).resolves.toEqual({ kind: 'success', text: 'workflow text' });
    expect(host.commands()).not.toContain('show_ocr_window');
  });

  it('without a service opens the window in its no-service state, and a capture-only caller is refused', async () => {
    const { flow, done } = joinedFlow();
    await flow.start({ mode: 'ocr' });
    done(flow.currentSession!.id);
    await until(() => useOcrStore.getState().status === 'noService');
    expect(useOcrStore.getState()).toMatchObject({ imagePath: '/tmp/ocr-1-cropped.bmp', currentServiceId: '' });
    expect(host.commands()).toContain('show_ocr_window');

    const answer = flow.captureText();
    await until(() => flow.currentSession !== null);
    done(flow.currentSession!.id);
    await expect(answer).rejects.toThrow('ocr.error.noService');
  });

  it('drops a late result of a capture that a newer one replaced', async () => {
    let finish: (v: { text: string }) => void = () => {};
    h.services = [fakeService('native:windows-ocr', 'native', () => new Promise((r) => (finish = r)))];
    const { flow, done } = joinedFlow();
    await flow.start({ mode: 'ocr' });
    const first = flow.currentSession!.id;
    done(first);
    await until(() => useOcrStore.getState().status === 'recognizing');
    const late = finish;
    await flow.start({ mode: 'ocr' });
    late({ text: 'stale' });
    await until(() => db.sql('SELECT count(*) AS n FROM ocr_captures')[0].n === 1);
    expect(useOcrStore.getState().status).toBe('recognizing');
    expect(useOcrStore.getState().text).not.toBe('stale');
  });
});

describe('session ids', () => {
  it('captures and history restores draw from one counter', async () => {
    db.sql("INSERT INTO ocr_captures (id, image_path, captured_at) VALUES ('C1', '/h/C1.png', 1)");
    // The OCR window answers at once.
    vi.spyOn(commandBus, 'execute').mockResolvedValue({});
    const { flow } = joinedFlow();
    await flow.start({ mode: 'ocr' });
    expect(flow.currentSession!.id).toBe(1);
    await restoreCapture({ captureId: 'C1' });
    expect(useOcrStore.getState().currentSessionId).toBe(2);
    expect(allocateSessionId()).toBe(3);
  });
});
