// The OCR window: the image with its regions, the recognised text to edit,
// copy or recognise again, the QR codes, and in multi-image mode the filmstrip.
// Recognition runs in main; this page mirrors main's store (see store/bridge.ts).
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { AnimatePresence, motion } from 'framer-motion';
import { commandBus } from '../../command-bus';
import { dialog, invoke, listen } from '../../host';
import { useAppTranslation } from '../../shell/i18n';
import { toast } from '../../shell/notify/toast';
import { storeGet, storeSet, useStoreValue } from '../../shell/store/settings-store';
import { ocrConstants, OCR_SETTINGS } from '../constants';
import { reRecognize } from '../flow/recognition';
import { clipboardTempPathsOfCapture, collectClipboardTempPaths, deleteTempFiles } from '../flow/tempFiles';
import { isOcrSupportedImagePath } from '../import/paths';
import { recognizeRegistry } from '../registry';
import { hydrateFromSnapshot } from '../store/bridge';
import { canMergeCaptures, useOcrStore, type OcrStateSnapshot } from '../store/ocrStore';
import type { OcrErrorInfo } from '../types';
import { listenForFileDrops } from './fileDrop';
import { OcrImageArea } from './OcrImageArea';
import { languageOptions, NO_OCR_SERVICE, rememberDefaultService, serviceOptions, shownServiceId } from './serviceChoice';

type T = ReturnType<typeof useAppTranslation>['t'];

function useRegistryVersion(): number {
  return useSyncExternalStore(
    (listener) => recognizeRegistry.subscribe(listener),
    () => recognizeRegistry.getVersion(),
  );
}

/** The text an error shows. */
export function errorText(error: OcrErrorInfo, t: T): string {
  switch (error.kind) {
    case 'conditions_failed':
      return t('ocr.error.conditionsFailed');
    case 'file_read_failed':
      return t('ocr.error.fileReadFailed');
    case 'lang_pack_missing':
      return t('ocr.error.langPackMissing', { lang: error.lang });
    case 'recognize_timeout':
      return t('ocr.error.recognizeTimeout', { seconds: Math.round(error.timeoutMs / 1000) });
    case 'recognize_failed':
      return t('ocr.error.recognizeFailed', { message: error.message });
    case 'extension_error':
      return error.message;
  }
}

const elapsedLabel = (ms: number) => (ms >= 1000 ? `${(ms / 1000).toFixed(1)}s` : `${Math.round(ms)}ms`);

let hydrateCalls = 0;
let lastApplied = 0;

async function hydrateOcrWindow(t: T): Promise<void> {
  const call = ++hydrateCalls;
  const started = performance.now();
  try {
    const snapshot = (await commandBus.execute('ocr.getStateSnapshot')) as OcrStateSnapshot | null;
    hydrateFromSnapshot(snapshot);
    if (snapshot?.imagePath) lastApplied = call;
    console.info(`[ocr-timing] hydrate: ${Math.round(performance.now() - started)}ms (applied=${!!snapshot?.imagePath}, session=${snapshot?.currentSessionId ?? 0})`);
  } catch (error) {
    console.warn(`[ocr] hydrate from main failed after ${Math.round(performance.now() - started)}ms:`, error);
    if (call === hydrateCalls && lastApplied < call) toast.error(t('ocr.openPanelFailed'));
  }
}

async function closeOcrWindow(): Promise<void> {
  await deleteTempFiles(collectClipboardTempPaths(useOcrStore.getState()));
  await invoke('hide_window', { label: ocrConstants.WINDOW_LABEL });
}

function isTextBox(element: Element | null): element is HTMLTextAreaElement | HTMLInputElement {
  return element instanceof HTMLTextAreaElement || (element instanceof HTMLInputElement && element.type === 'text');
}

async function pasteText(target: HTMLTextAreaElement | HTMLInputElement): Promise<void> {
  const clip = await invoke<string>('read_clipboard').catch(() => '');
  if (!clip) return;
  const start = target.selectionStart ?? target.value.length;
  const end = target.selectionEnd ?? start;
  const next = target.value.slice(0, start) + clip + target.value.slice(end);
  useOcrStore.getState().setText(next);
}

export function OcrWindowPage() {
  const { t } = useAppTranslation();
  const s = useOcrStore();
  useRegistryVersion();
  const showImage = useStoreValue<boolean>(OCR_SETTINGS.showImage) !== false;
  const showRegions = useStoreValue<boolean>(OCR_SETTINGS.showRegions) !== false;
  const autoHide = useStoreValue<boolean>(OCR_SETTINGS.autoHide) === true;
  const [dragging, setDragging] = useState(false);
  const [recognizingShown, setRecognizingShown] = useState(false);
  const [copied, setCopied] = useState(false);
  const textRef = useRef<HTMLTextAreaElement>(null);

  const services = recognizeRegistry.list();
  const defaultService = recognizeRegistry.getDefault();
  const defaultId = defaultService?.id ?? null;
  const serviceId = shownServiceId(services, s.currentServiceId, defaultId);
  const service = recognizeRegistry.getById(serviceId);

  // Start: default service, language and mode from the settings, then main's snapshot.
  useEffect(() => {
    const store = useOcrStore.getState();
    if (!store.currentServiceId && defaultService) store.setService(defaultService.id);
    store.setLanguage(storeGet<string>(OCR_SETTINGS.language) ?? 'auto');
    if (storeGet(OCR_SETTINGS.appendMode) === true && !store.appendMode) store.toggleAppendMode();
    void recognizeRegistry.ensureNativeLanguagesLoaded();
    void hydrateOcrWindow(t);
    let stop: (() => void) | null = null;
    listen(ocrConstants.EVENT_HYDRATE, () => void hydrateOcrWindow(t))
      .then((unlisten) => (stop = unlisten))
      .catch((error) => console.warn('[ocr] refresh listener failed:', error));
    return () => stop?.();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A stored service the registry does not know gives way to the default.
  useEffect(() => {
    if (services.length > 0 && s.currentServiceId && !recognizeRegistry.getById(s.currentServiceId) && defaultId) useOcrStore.getState().setService(defaultId);
  });

  useEffect(() => {
    invoke('set_ocr_auto_hide', { enabled: autoHide }).catch((error) => console.warn('[ocr] set auto-hide failed:', error));
  }, [autoHide]);

  useEffect(() => {
    if (s.status !== 'recognizing') {
      setRecognizingShown(false);
      return;
    }
    const timer = setTimeout(() => setRecognizingShown(true), 150);
    return () => clearTimeout(timer);
  }, [s.status, s.currentSessionId]);

  const importDropped = useCallback(
    async (paths: string[]) => {
      const images = paths.filter(isOcrSupportedImagePath);
      if (images.length === 0) return void toast.error(t('ocr.importNoImages'));
      if (images.length < paths.length) toast.error(t('ocr.dropIgnoredFiles', { count: paths.length - images.length }));
      try {
        await commandBus.execute('ocr.importDroppedFiles', { paths: images });
      } catch (error) {
        console.error('[ocr] import dropped files failed:', error);
        toast.error(t('ocr.dropImportFailed'));
      }
    },
    [t],
  );

  // Keyboard (Escape closes, Ctrl+V imports) and the web view's file drops.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        void closeOcrWindow();
      } else if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'v') {
        event.preventDefault();
        const target = document.activeElement;
        void (async () => {
          try {
            const summary = (await commandBus.execute('ocr.importClipboardImages')) as { importedCount?: number } | null;
            if (!summary?.importedCount && isTextBox(target)) await pasteText(target);
          } catch (error) {
            console.error('[ocr] paste import failed:', error);
            toast.error(t('ocr.clipboardImportFailed'));
          }
        })();
      }
    };
    window.addEventListener('keydown', onKey);
    let stopDrops: (() => void) | null = null;
    listenForFileDrops({ over: () => setDragging(true), leave: () => setDragging(false), drop: (paths) => (setDragging(false), void importDropped(paths)) })
      .then((stop) => (stopDrops = stop))
      .catch((error) => console.warn('[ocr] drag-drop listener failed:', error));
    return () => {
      window.removeEventListener('keydown', onKey);
      stopDrops?.();
    };
  }, [importDropped, t]);

  const chooseService = async (id: string) => {
    if (id === NO_OCR_SERVICE || id === s.currentServiceId) return;
    useOcrStore.getState().setService(id);
    if (storeGet(OCR_SETTINGS.rememberSelection) === true) await rememberDefaultService(id).catch((e) => console.warn('[ocr] remember service failed:', e));
    await reRecognize();
  };
  const chooseLanguage = async (lang: string) => {
    if (lang === s.currentLang) return;
    useOcrStore.getState().setLanguage(lang);
    if (storeGet(OCR_SETTINGS.rememberSelection) === true) await storeSet(OCR_SETTINGS.language, lang);
    await reRecognize();
  };
  const pickFiles = async () => {
    const picked = await dialog.open({ multiple: true, filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'tif', 'tiff'] }] });
    if (!picked || picked.length === 0) return;
    try {
      await commandBus.execute('ocr.importFiles', { paths: picked });
    } catch (error) {
      console.error('[ocr] import files failed:', error);
      toast.error(t('ocr.importFailed'));
    }
  };
  const copyText = async () => {
    if (!s.text) return;
    await invoke('write_clipboard', { text: s.text });
    setCopied(true);
    setTimeout(() => setCopied(false), 2000);
  };
  const toggleAppend = async () => {
    const leaving = s.appendMode;
    if (leaving) await deleteTempFiles(collectClipboardTempPaths(useOcrStore.getState()).filter((p) => p !== useOcrStore.getState().imagePath));
    useOcrStore.getState().toggleAppendMode();
    await storeSet(OCR_SETTINGS.appendMode, !leaving);
  };

  const statusLabel = recognizingShown ? t('ocr.recognizing') : s.status === 'done' ? t('ocr.charCount', { count: s.text?.length ?? 0 }) : s.status === 'error' ? '—' : '';
  const langOptions = languageOptions(service, t('ocr.langAuto'));

  return (
    <div className="ocr-window" data-page="ocr">
      <header className="ocr-toolbar">
        <select aria-label={t('ocr.servicePlaceholder')} data-testid="ocr-service" value={serviceId} onChange={(e) => void chooseService(e.target.value)}>
          {serviceOptions(services, defaultId, t('ocr.error.noService')).map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
        {service && (
          <select aria-label="language" data-testid="ocr-language" value={s.currentLang} onChange={(e) => void chooseLanguage(e.target.value)}>
            {langOptions.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        )}
        <button type="button" onClick={() => void pickFiles()}>
          {t('ocr.importImages')}
        </button>
        <label>
          <input type="checkbox" checked={s.appendMode} onChange={() => void toggleAppend()} />
          {t('ocr.appendMode')}
        </label>
        <span className="ocr-status" data-testid="ocr-status">
          {statusLabel}
        </span>
        {s.status === 'done' && !s.recognizeFromCache && s.recognizeElapsedMs !== null && <span className="ocr-elapsed">{elapsedLabel(s.recognizeElapsedMs)}</span>}
        {s.status === 'done' && s.recognizeFromCache && (
          <button type="button" title={t('ocr.fromCacheTooltip')} onClick={() => void reRecognize({ forceRefresh: true })}>
            ⟲
          </button>
        )}
      </header>
      {s.appendMode && s.captures.length > 0 && (
        <nav className="ocr-filmstrip" data-testid="ocr-filmstrip">
          <AnimatePresence initial={false}>
            {s.captures.map((c, i) => (
              <motion.div key={c.sessionId} layout initial={{ opacity: 0 }} animate={{ opacity: 1 }} exit={{ opacity: 0 }} className={i === s.selectedCaptureIndex ? 'selected' : ''} data-status={c.status}>
                <button type="button" onClick={() => s.filmstripSelect(i)}>
                  {i + 1}
                </button>
                <button
                  type="button"
                  aria-label={t('ocr.history.delete')}
                  onClick={async () => {
                    await deleteTempFiles(clipboardTempPathsOfCapture(c));
                    useOcrStore.getState().filmstripDeleteCapture(c.sessionId);
                  }}
                >
                  ×
                </button>
              </motion.div>
            ))}
          </AnimatePresence>
          {canMergeCaptures(s.captures) && (
            <button type="button" onClick={() => s.mergeCaptureListText()}>
              {t('ocr.merge')}
            </button>
          )}
        </nav>
      )}
      <main className="ocr-body">
        {showImage && s.imagePath && (
          <OcrImageArea imagePath={s.imagePath} width={s.imageWidth} height={s.imageHeight} regions={s.regions} qrCodes={s.qrCodes} overlay={showRegions} />
        )}
        <section className="ocr-result" data-testid="ocr-result">
          {s.status === 'noService' ? (
            <div className="ocr-empty">
              <p>{t('ocr.noServiceMessage')}</p>
              <button type="button" onClick={() => void commandBus.execute('window.openOcrSettings').catch(() => {})}>
                {t('ocr.noServiceButton')}
              </button>
            </div>
          ) : s.status === 'recognizing' || (s.status === 'idle' && !s.text) ? (
            <p className="ocr-recognizing">{t('ocr.recognizing')}</p>
          ) : s.status === 'error' && s.recognizeError ? (
            <p className="ocr-error" role="alert">
              {errorText(s.recognizeError, t)}
            </p>
          ) : (
            <>
              <textarea ref={textRef} data-testid="ocr-text" value={s.text ?? ''} placeholder={t('ocr.noText')} onChange={(e) => s.setText(e.target.value)} />
              <div className="ocr-actions">
                <button type="button" onClick={() => void copyText()} disabled={!s.text}>
                  {copied ? t('ocr.copied') : t('ocr.copy')}
                </button>
                <button type="button" onClick={() => void reRecognize({ forceRefresh: true })}>
                  {t('ocr.reRecognize')}
                </button>
              </div>
              {s.qrCodes && s.qrCodes.length > 0 && (
                <ul className="ocr-qr" aria-label={t('ocr.qrCodes')}>
                  {s.qrCodes.map((q, i) => (
                    <li key={i}>{q.content}</li>
                  ))}
                </ul>
              )}
            </>
          )}
        </section>
      </main>
      {dragging && <div className="ocr-drop-frame">{t('ocr.dropHere')}</div>}
    </div>
  );
}

export default OcrWindowPage;
