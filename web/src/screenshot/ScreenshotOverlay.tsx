// The webview overlay page of one monitor ("screenshot-N"): the frozen JPEG
// of its monitor full-screen, the selection shared with the other overlay
// windows through events, and the crop, clear and capture events when the
// user submits or cancels. The window is never closed: it is parked
// off-screen and hidden for the next capture.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { currentWindow, currentWindowLabel, emit, invoke, listen } from '../host';
import { convertFileSrc } from '../host/path';
import {
  EVENT_CAPTURE_CANCEL,
  EVENT_CAPTURE_DONE,
  EVENT_OVERLAY_ACTIVE,
  EVENT_OVERLAY_DISMISS,
  EVENT_OVERLAY_RELOAD,
  EVENT_OVERLAY_SELECTION,
  MIN_SELECTION_PIXELS,
  OVERLAY_PARK_X,
  OVERLAY_PARK_Y,
} from './constants';
import {
  overlayLayers,
  rectFromPoints,
  toVirtualPoint,
  windowNumber,
  type PendingScreenshotSession,
  type Point,
  type Rect,
} from './overlay-geometry';

type Phase = 'idle' | 'loading' | 'ready';

const DIM = 'rgba(0, 0, 0, 0.45)';
const FRAME = '#2080f0';
const moduleLoadedAt = performance.now();
console.info(`[ocr-timing] screenshot-overlay module loaded (perf.now=${moduleLoadedAt.toFixed(1)})`);

const ms = (since: number) => (performance.now() - since).toFixed(1);

export function ScreenshotOverlay() {
  const label = useMemo(() => currentWindowLabel(), []);
  const n = useMemo(() => windowNumber(label), [label]);
  const [session, setSession] = useState<PendingScreenshotSession | null>(null);
  const [phase, setPhase] = useState<Phase>('idle');
  const [activeIndex, setActiveIndex] = useState(0);
  const [selection, setSelection] = useState<Rect | null>(null);
  const pointerDown = useRef(false);
  const pendingAnchor = useRef<Point | null>(null);
  const anchor = useRef<Point | null>(null);
  const submitting = useRef(false);
  const reloadAt = useRef<number | null>(null);
  const sessionRef = useRef<PendingScreenshotSession | null>(null);
  const selectionRef = useRef<Rect | null>(null);
  const activeRef = useRef(0);
  const renderPending = useRef(false);
  sessionRef.current = session;
  activeRef.current = activeIndex;

  const myMonitor = session?.monitors.find((m) => m.index === n) ?? null;
  console.info(`[ocr-debug] ScreenshotOverlay rendering (window=${label}, index=${n})`);

  const park = useCallback(async () => {
    const w = currentWindow();
    await w.setPosition({ x: OVERLAY_PARK_X, y: OVERLAY_PARK_Y });
    await w.hide();
  }, []);

  const reset = useCallback(() => {
    setPhase('idle');
    setSession(null);
    setActiveIndex(0);
    setSelection(null);
    selectionRef.current = null;
    pointerDown.current = false;
    pendingAnchor.current = null;
    anchor.current = null;
    submitting.current = false;
  }, []);

  const hideOverlayWindow = useCallback(async () => {
    const w = currentWindow();
    const t = performance.now();
    try {
      await w.setPosition({ x: OVERLAY_PARK_X, y: OVERLAY_PARK_Y });
      console.info(`[ocr-timing][${n}] hide_setPosition=${ms(t)}ms`);
      await w.hide();
      console.info(`[ocr-timing][${n}] hide_done=${ms(t)}ms`);
    } catch (error) {
      console.warn(`[ocr][${n}] hide window failed:`, error);
    }
    reset();
  }, [n, reset]);

  const loadPending = useCallback(async () => {
    try {
      const pending = await invoke<PendingScreenshotSession | null>('get_pending_screenshot_session');
      console.info(
        '[ocr-debug] loadPending result:',
        pending ? `session=${pending.session_id} monitors=${pending.monitors.length} active=${pending.initial_active_index}` : 'null',
      );
      if (!pending) {
        await park().catch(() => {});
        return;
      }
      const mine = pending.monitors.find((m) => m.index === n);
      if (!mine) {
        console.info(`[ocr-debug] window index ${n} not in session (have ${pending.monitors.length} monitors), idling`);
        await park().catch((error) => console.warn('[ocr-debug] failed to park unused overlay window:', error));
        setSession(null);
        setPhase('idle');
        return;
      }
      console.info(`[ocr-debug] convertFileSrc → ${convertFileSrc(mine.path)}`);
      setSession(pending);
      setPhase('loading');
      setActiveIndex(pending.initial_active_index);
      setSelection(null);
      selectionRef.current = null;
      pointerDown.current = false;
      pendingAnchor.current = null;
      anchor.current = null;
      submitting.current = false;
    } catch (error) {
      console.error('[ocr-debug] get_pending_screenshot_session failed:', error);
    }
  }, [n, park]);

  const cancelOverlay = useCallback(async () => {
    if (submitting.current) return;
    const current = sessionRef.current;
    if (current) {
      await emit(EVENT_CAPTURE_CANCEL, { sessionId: current.session_id }).catch(() => {});
      await invoke('clear_pending_screenshot_session', { sessionId: current.session_id }).catch((error) =>
        console.warn(`[ocr][${n}] clear_pending_screenshot_session failed:`, error),
      );
    }
    await emit(EVENT_OVERLAY_DISMISS, { source: label }).catch(() => {});
    await hideOverlayWindow();
  }, [hideOverlayWindow, label, n]);

  const submitRect = useCallback(
    async (rect: Rect) => {
      const current = sessionRef.current;
      if (!current || submitting.current || rect.width < MIN_SELECTION_PIXELS || rect.height < MIN_SELECTION_PIXELS) return;
      submitting.current = true;
      const sessionId = current.session_id;
      const started = performance.now();
      let failure: unknown = null;
      try {
        let t = performance.now();
        await emit(EVENT_OVERLAY_DISMISS, { source: label });
        console.info(`[ocr-timing][${n}] emit_overlay_dismiss=${ms(t)}ms`);
        void hideOverlayWindow();
        t = performance.now();
        const crop = await invoke<{ path: string }>('image_composite_crop', { sessionId, virtualRect: rect });
        console.info(`[ocr-timing][${n}] composite_crop_invoke=${ms(t)}ms`);
        t = performance.now();
        try {
          await invoke('clear_pending_screenshot_session', { sessionId });
          console.info(`[ocr-timing][${n}] clear_pending_session=${ms(t)}ms`);
        } catch (error) {
          console.warn(`[ocr][${n}] clear_pending_screenshot_session failed:`, error);
        }
        t = performance.now();
        await emit(EVENT_CAPTURE_DONE, { sessionId, croppedPath: crop.path, cropWidth: rect.width, cropHeight: rect.height });
        console.info(`[ocr-timing][${n}] emit_capture_done=${ms(t)}ms`);
      } catch (error) {
        failure = error;
        console.error(`[ocr] composite_crop failed after ${ms(started)}ms:`, error);
        const message = error instanceof Error ? error.message : String(error);
        await emit(EVENT_CAPTURE_CANCEL, { sessionId, error: message }).catch(() => {});
        await invoke('clear_pending_screenshot_session', { sessionId }).catch(() => {});
      }
      console.info(`[ocr-timing][${n}] submit_total=${ms(started)}ms status=${failure ? 'failed' : 'ok'}`);
    },
    [hideOverlayWindow, label, n],
  );

  const submitCurrent = useCallback(() => {
    const current = sessionRef.current;
    if (!current) return;
    if (selectionRef.current) return void submitRect(selectionRef.current);
    const monitor = current.monitors.find((m) => m.index === activeRef.current);
    if (!monitor) {
      console.warn(`[ocr-debug] submitCurrent: active index ${activeRef.current} not in monitors`);
      return;
    }
    void submitRect({ x: monitor.monitor_x, y: monitor.monitor_y, width: monitor.width, height: monitor.height });
  }, [submitRect]);

  // At most one broadcast of the selection per animation frame.
  const scheduleOverlayRender = useCallback(
    (broadcast: boolean) => {
      if (renderPending.current) return;
      renderPending.current = true;
      requestAnimationFrame(() => {
        renderPending.current = false;
        setSelection(selectionRef.current);
        if (broadcast && sessionRef.current) {
          void emit(EVENT_OVERLAY_SELECTION, { rect: selectionRef.current, source: label }).catch(() => {});
        }
      });
    },
    [label],
  );

  useEffect(() => {
    console.info(`[ocr-debug] ScreenshotOverlay[${n}] mount: loading + attaching listeners`);
    void loadPending();
    const unlisten: Array<Promise<() => void>> = [
      listen(EVENT_OVERLAY_RELOAD, () => {
        reloadAt.current = performance.now();
        console.info(`[ocr-timing][${n}] reload received at t+${ms(moduleLoadedAt)}ms (since module load)`);
        void loadPending();
      }),
      listen<{ index: number }>(EVENT_OVERLAY_ACTIVE, (e) => setActiveIndex(e.payload.index)),
      listen<{ rect: Rect | null; source: string }>(EVENT_OVERLAY_SELECTION, (e) => {
        if (e.payload.source === label) return;
        selectionRef.current = e.payload.rect;
        scheduleOverlayRender(false);
      }),
      listen<{ source: string }>(EVENT_OVERLAY_DISMISS, (e) => {
        if (e.payload.source !== label) void hideOverlayWindow();
      }),
    ];
    return () => unlisten.forEach((p) => void p.then((off) => off()));
  }, [hideOverlayWindow, label, loadPending, n, scheduleOverlayRender]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Alt+F4 reaches the page itself when the overlay holds the keyboard.
      if (e.key === 'Escape' || (e.key === 'F4' && e.altKey)) {
        e.preventDefault();
        void cancelOverlay();
      } else if (e.key === 'Enter' && sessionRef.current && phase === 'ready') {
        e.preventDefault();
        submitCurrent();
      }
    };
    const noMenu = (e: Event) => e.preventDefault();
    window.addEventListener('keydown', onKey);
    window.addEventListener('contextmenu', noMenu);
    // The window manager's close (its Alt+F4 or close button) cancels like Escape.
    const stopClose = currentWindow().onCloseRequested(() => void cancelOverlay());
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('contextmenu', noMenu);
      void stopClose.then((off) => off());
    };
  }, [cancelOverlay, phase, submitCurrent]);

  const handleImageLoad = useCallback(() => {
    console.info(`[ocr-debug][${n}] handleImageLoad fired`);
    setPhase('ready');
    const current = sessionRef.current;
    const mine = current?.monitors.find((m) => m.index === n);
    if (!current || !mine) {
      console.warn(`[ocr-debug][${n}] handleImageLoad: session/myMonitor null, abort`);
      return;
    }
    console.info(`[ocr-debug][${n}] handleImageLoad: pos=(${mine.monitor_x}, ${mine.monitor_y}) size=${mine.width}x${mine.height}`);
    const w = currentWindow();
    const t = performance.now();
    void (async () => {
      try {
        await w.setPosition({ x: mine.monitor_x, y: mine.monitor_y });
        await w.setSize({ width: mine.width, height: mine.height });
        await w.show();
        if (reloadAt.current !== null) {
          console.info(
            `[ocr-timing][${n}] show complete: reload→show=${ms(reloadAt.current)}ms (setPos+setSize+show=${ms(t)}ms). WebView fallback reload→show 可用于和 native 默认路径对比。`,
          );
        }
        if (n === current.initial_active_index) await w.setFocus();
      } catch (error) {
        console.error(`[ocr-debug][${n}] handleImageLoad failed:`, error);
      }
    })();
  }, [n]);

  const ready = phase === 'ready' && !!session && !!myMonitor;

  const onPointerEnter = () => {
    if (!ready || activeIndex === n) return;
    void emit(EVENT_OVERLAY_ACTIVE, { index: n }).catch(() => {});
  };
  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (!ready || !myMonitor) return;
    if (e.button === 2) return void cancelOverlay();
    if (e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    pointerDown.current = true;
    pendingAnchor.current = toVirtualPoint(myMonitor, e.clientX, e.clientY);
    anchor.current = null;
  };
  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    if (!ready || !myMonitor || !pointerDown.current) return;
    if (pendingAnchor.current) {
      anchor.current = pendingAnchor.current;
      pendingAnchor.current = null;
    }
    if (!anchor.current) return;
    const r = rectFromPoints(anchor.current, toVirtualPoint(myMonitor, e.clientX, e.clientY));
    if (r.width < MIN_SELECTION_PIXELS && r.height < MIN_SELECTION_PIXELS) return;
    selectionRef.current = r;
    scheduleOverlayRender(true);
  };
  const onPointerUp = (e: React.PointerEvent<HTMLDivElement>) => {
    if (!ready) return;
    pointerDown.current = false;
    if (pendingAnchor.current) {
      pendingAnchor.current = null;
      return;
    }
    if (!anchor.current || !myMonitor) return;
    const r = rectFromPoints(anchor.current, toVirtualPoint(myMonitor, e.clientX, e.clientY));
    anchor.current = null;
    if (r.width < MIN_SELECTION_PIXELS || r.height < MIN_SELECTION_PIXELS) {
      selectionRef.current = null;
      scheduleOverlayRender(true);
      return;
    }
    console.info(`[ocr-timing][${n}] pointerup_submit rect=${r.width}x${r.height} virtual=(${r.x},${r.y})`);
    void submitRect(r);
  };

  const layers = ready && myMonitor ? overlayLayers(myMonitor, selection, activeIndex === n) : null;
  const fill = (box: { left: number; top: number; width: number; height: number }): CSSProperties => ({
    position: 'absolute',
    left: box.left,
    top: box.top,
    width: box.width,
    height: box.height,
    pointerEvents: 'none',
  });
  const src = myMonitor ? convertFileSrc(myMonitor.path) : undefined;

  return (
    <div
      data-page="screenshot"
      style={{ position: 'fixed', inset: 0, userSelect: 'none', cursor: ready ? 'crosshair' : 'default', overflow: 'hidden', background: 'transparent' }}
      onPointerEnter={onPointerEnter}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onDoubleClick={() => ready && submitCurrent()}
    >
      {src && phase !== 'idle' && (
        <img
          key={`${session?.session_id}-${src}`}
          src={src}
          alt=""
          draggable={false}
          onLoad={handleImageLoad}
          onError={() => {
            console.error(`[ocr-debug][${n}] image failed to load:`, myMonitor?.path, 'src=', src);
            void cancelOverlay();
          }}
          style={{ position: 'absolute', inset: 0, width: '100%', height: '100%', imageRendering: 'pixelated', pointerEvents: 'none' }}
        />
      )}
      {layers?.fullDim && <div data-layer="dim" style={{ ...fill({ left: 0, top: 0, width: 99999, height: 99999 }), background: DIM }} />}
      {layers?.panels?.map((p, i) => <div key={i} data-layer="panel" style={{ ...fill(p), background: DIM }} />)}
      {layers?.frame && (
        <div
          data-layer="frame"
          style={{
            ...fill(layers.frame),
            boxSizing: 'border-box',
            borderStyle: 'solid',
            borderColor: FRAME,
            borderTopWidth: layers.frame.borders.top,
            borderRightWidth: layers.frame.borders.right,
            borderBottomWidth: layers.frame.borders.bottom,
            borderLeftWidth: layers.frame.borders.left,
          }}
        />
      )}
    </div>
  );
}
