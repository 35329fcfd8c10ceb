import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CaptureFlow, durationBucket, type CaptureFlowDeps, type CaptureHandoff } from './capture-flow';
import { EVENT_CAPTURE_CANCEL, EVENT_CAPTURE_DONE } from './constants';
import { resetSessionIdsForTests } from './session-ids';

type Handler = (event: { payload: unknown }) => void;

function setup(overrides: Partial<CaptureFlowDeps> = {}) {
  const handlers = new Map<string, Handler>();
  const tracked: Array<{ event: string; props: Record<string, unknown> }> = [];
  const invoked: Array<{ cmd: string; args?: Record<string, unknown> }> = [];
  let paused = false;
  let handoff: CaptureHandoff | null = null;
  const deps: CaptureFlowDeps = {
    invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      invoked.push({ cmd, args });
      if (cmd === 'start_screenshot_overlay') {
        return { requestedProvider: 'auto', effectiveProvider: 'native', actualProvider: 'native', fallbackReason: null };
      }
      return null;
    }) as CaptureFlowDeps['invoke'],
    listen: (async (event: string, handler: Handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    }) as CaptureFlowDeps['listen'],
    ocrEnabled: () => true,
    ocrLanguage: () => 'auto',
    readProvider: () => 'auto',
    recordLastCapture: () => {},
    markShortcutsPaused: () => {
      paused = true;
    },
    clearShortcutsPaused: () => {
      paused = false;
    },
    track: async (event, props) => {
      tracked.push({ event, props });
    },
    toastError: vi.fn(),
    permissionGuide: vi.fn(),
    t: (key, options) => (options?.reason ? `${key}:${options.reason}` : key),
    detectQrCodes: async () => [],
    now: () => 1000,
    handoff: () => handoff,
    ...overrides,
  };
  const flow = new CaptureFlow(deps);
  const fire = (event: string, payload: unknown) => handlers.get(event)?.({ payload });
  return {
    flow,
    deps,
    fire,
    tracked,
    invoked,
    isPaused: () => paused,
    setHandoff: (h: CaptureHandoff) => {
      handoff = h;
    },
  };
}

describe('capture flow', () => {
  beforeEach(() => resetSessionIdsForTests());

  it('ignores a second done of the same session and one of an older session', async () => {
    const t = setup();
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    t.setHandoff({
      resolveServiceAndLang: async () => ({ service: { id: 'native:windows-ocr' }, lang: 'en', warnings: [] }),
      beginCapture: () => {},
      runRecognize: async () => {},
    });
    await t.flow.start({ mode: 'ocr' });
    expect(t.invoked[0]).toEqual({ cmd: 'start_screenshot_overlay', args: { sessionId: 1, provider: 'auto' } });
    expect(t.isPaused()).toBe(true);
    const done = { sessionId: 1, croppedPath: '/tmp/c.bmp', cropWidth: 30, cropHeight: 20 };
    t.fire(EVENT_CAPTURE_DONE, done);
    await Promise.resolve();
    t.fire(EVENT_CAPTURE_DONE, done);
    t.fire(EVENT_CAPTURE_DONE, { ...done, sessionId: 0 });
    const lines = info.mock.calls.map((c) => String(c[0]));
    expect(lines).toContain('[ocr-timing] [1] duplicate capture done ignored');
    expect(lines).toContain('[ocr-timing] capture:done for stale session 0 (current: 1), ignoring');
    expect(lines.filter((l) => l.startsWith('[ocr-timing] [1] capture_done_received'))).toHaveLength(1);
    expect(t.isPaused()).toBe(false);
  });

  it('ends a done without a recognition service as unavailable', async () => {
    const t = setup();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const result = t.flow.captureText();
    await vi.waitFor(() => expect(t.invoked).toHaveLength(1));
    await Promise.resolve();
    t.fire(EVENT_CAPTURE_DONE, { sessionId: 1, croppedPath: '/tmp/c.bmp', cropWidth: 30, cropHeight: 20 });
    await expect(result).rejects.toThrow('ocr.error.noService');
    expect(warn).toHaveBeenCalledWith('[ocr-timing] [1] no OCR service available, falling back to empty state');
    expect(t.tracked.find((e) => e.event === 'ocr_completed')?.props).toMatchObject({ result_bucket: 'unavailable', error_type: 'no_service' });
    expect(t.flow.currentSession).toBeNull();
  });

  it('resolves a capture-only cancel as cancelled and reports the canceled bucket', async () => {
    const t = setup();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const result = t.flow.captureText({ lang: 'en' });
    await vi.waitFor(() => expect(t.invoked).toHaveLength(1));
    await Promise.resolve();
    t.fire(EVENT_CAPTURE_CANCEL, { sessionId: 1 });
    await expect(result).resolves.toEqual({ kind: 'cancelled' });
    const completed = t.tracked.find((e) => e.event === 'ocr_completed');
    expect(completed?.props).toMatchObject({ result_bucket: 'canceled', terminal_reason: 'canceled', ocr_mode: 'capture-only' });
    expect(t.flow.currentSession).toBeNull();
    expect(t.isPaused()).toBe(false);
  });

  it('rejects a capture-only start while OCR is off without asking the host', async () => {
    const t = setup({ ocrEnabled: () => false });
    const error = await t.flow.captureText().catch((e: Error) => e);
    expect((error as Error).name).toBe('OcrDisabledError');
    expect((error as Error).message).toBe('ocr.error.disabled');
    expect(t.invoked).toHaveLength(0);
  });

  it('supersedes a waiting capture-only session and reports a failed start', async () => {
    let fail = false;
    const t = setup({
      invoke: (async (cmd: string) => {
        if (cmd === 'start_screenshot_overlay' && fail) throw new Error('no monitors found');
        return { requestedProvider: 'auto', effectiveProvider: 'native', actualProvider: 'native', fallbackReason: null };
      }) as CaptureFlowDeps['invoke'],
    });
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const first = t.flow.captureText();
    await vi.waitFor(() => expect(t.flow.currentSession?.id === 1 && !t.flow.inProgress).toBe(true));
    fail = true;
    const second = t.flow.captureText();
    await expect(first).rejects.toThrow('capture superseded by new capture');
    await expect(second).rejects.toThrow('no monitors found');
    expect(t.deps.permissionGuide).toHaveBeenCalledWith('no monitors found');
    expect(t.isPaused()).toBe(false);
    expect(t.flow.currentSession).toBeNull();
  });

  it('hands a finished capture to recognition and drops QR results of an expired session', async () => {
    let releaseQr: (codes: never[]) => void = () => {};
    const t = setup({ detectQrCodes: () => new Promise((resolve) => (releaseQr = resolve)) });
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const begin = vi.fn();
    const recognize = vi.fn(async () => {});
    t.setHandoff({
      resolveServiceAndLang: async () => ({ service: { id: 'native:windows-ocr' }, lang: 'en', warnings: ['lang fallback'] }),
      beginCapture: begin,
      runRecognize: recognize,
    });
    await t.flow.start({ mode: 'ocr' });
    t.fire(EVENT_CAPTURE_DONE, { sessionId: 1, croppedPath: '/tmp/a.bmp', cropWidth: 8, cropHeight: 9 });
    await vi.waitFor(() => expect(recognize).toHaveBeenCalled());
    expect(begin).toHaveBeenCalledWith(expect.objectContaining({ sessionId: 1, imagePath: '/tmp/a.bmp', serviceId: 'native:windows-ocr', sourceKind: 'screenshot' }));
    await t.flow.start({ mode: 'ocr' });
    releaseQr([]);
    await vi.waitFor(() => expect(info.mock.calls.map((c) => String(c[0]))).toContain('[ocr-timing] [1] qr result dropped (session expired)'));
    expect(info.mock.calls.map((c) => String(c[0]))).toContain('[ocr-timing] [1] lang fallback');
  });

  it('buckets durations', () => {
    expect([999, 1000, 2999, 9999, 29999, 30000].map(durationBucket)).toEqual(['lt_1s', '1s_3s', '1s_3s', '3s_10s', '10s_30s', '30s_plus']);
  });
});
