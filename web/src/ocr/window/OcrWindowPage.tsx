// The OCR window: the image with its regions, the recognised text to edit,
// copy, transform or translate, the QR codes, and in multi-image mode the
// filmstrip. Recognition runs in main; this page mirrors main's store (see
// store/bridge.ts) and only calls the flows.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { commandBus } from '../../command-bus';
import { invoke, listen } from '../../host';
import { toggleWindowMaximize } from '../../shell/bridge/window';
import { useCopyToClipboard } from '../../shell/components/clipboard';
import { useAppTranslation } from '../../shell/i18n';
import { ConfirmDialog } from '../../shell/main-window/ConfirmDialog';
import { AppToaster } from '../../shell/notify/AppToaster';
import { toast } from '../../shell/notify/toast';
import { storeGet, storeSet, useStoreValue } from '../../shell/store/settings-store';
import { ocrConstants, OCR_SETTINGS } from '../constants';
import { reRecognize } from '../flow/recognition';
import { collectClipboardTempPaths, deleteTempFiles } from '../flow/tempFiles';
import { recognizeRegistry } from '../registry';
import { canMergeCaptures, useOcrStore } from '../store/ocrStore';
import { useImageDivider } from './divider';
import { hydrateOcrWindow } from './hydrate';
import { importClipboardFromMenu, importFiles, importNeedsConfirmation, pickImageFiles } from './imports';
import { useRecognizingFlag } from './labels';
import { deleteCapture, deleteCaptures, enterMultiImageMode, leaveMultiImageMode, leavingNeedsConfirmation, mergeCaptureTexts } from './multiImage';
import { OcrActionBar } from './OcrActionBar';
import { OcrFilmstrip } from './OcrFilmstrip';
import { OcrImageArea } from './OcrImageArea';
import { OcrQrPanel } from './OcrQrPanel';
import { OcrTextResult } from './OcrTextResult';
import { OcrToolbar } from './OcrToolbar';
import { useOcrPin } from './pin';
import { NO_OCR_SERVICE, rememberDefaultService, shownServiceId } from './serviceChoice';
import { applyTextTool, type TextToolId } from './textTools';
import { useOcrWindowInput } from './windowInput';
import './ocr-window.css';

type T = ReturnType<typeof useAppTranslation>['t'];

function useRegistryVersion(): number {
  return useSyncExternalStore(
    (listener) => recognizeRegistry.subscribe(listener),
    () => recognizeRegistry.getVersion(),
  );
}

/** Logs a failed operation with its console line and shows its toast; the page stays usable. */
function failed(line: string, message: string) {
  return (error: unknown) => {
    console.error(line, error);
    toast.error(message);
  };
}

async function closeOcrWindow(): Promise<void> {
  await deleteTempFiles(collectClipboardTempPaths(useOcrStore.getState()));
  await invoke('hide_window', { label: ocrConstants.WINDOW_LABEL });
}

async function openOcrSettings(): Promise<void> {
  await invoke('show_main_window');
  await commandBus.execute('window.openOcrSettings');
}

async function clearOcrResult(): Promise<void> {
  await deleteTempFiles(collectClipboardTempPaths(useOcrStore.getState()));
  useOcrStore.getState().clearResult();
}

async function translateOcrText(text: string): Promise<void> {
  await commandBus.execute('translate.panel.translateText', {
    text,
    sourceLang: null,
    targetLang: storeGet<string>('translation.defaultTargetLang') ?? null,
    trigger: 'ocr',
    translationOrigin: 'ocr_capture',
  });
}

/** Start: the default service, the language and mode from the settings, main's snapshot and its refresh event. */
function useOcrWindowStart(t: T): void {
  useEffect(() => {
    const store = useOcrStore.getState();
    const defaultService = recognizeRegistry.getDefault();
    if (!store.currentServiceId && defaultService) store.setService(defaultService.id);
    store.setLanguage(storeGet<string>(OCR_SETTINGS.language) ?? ocrConstants.DEFAULT_LANG);
    if (storeGet(OCR_SETTINGS.appendMode) === true && !store.appendMode) store.toggleAppendMode();
    void recognizeRegistry.ensureNativeLanguagesLoaded();
    const onFailure = () => toast.error(t('ocr.openPanelFailed'));
    void hydrateOcrWindow(onFailure);
    let alive = true;
    let stop: (() => void) | null = null;
    listen(ocrConstants.EVENT_HYDRATE, () => void hydrateOcrWindow(onFailure))
      .then((unlisten) => {
        if (alive) stop = unlisten;
        else unlisten();
      })
      .catch((error) => console.warn('[ocr] refresh listener failed:', error));
    return () => {
      alive = false;
      stop?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

export function OcrWindowPage() {
  const { t } = useAppTranslation();
  const s = useOcrStore();
  useRegistryVersion();
  const showImage = useStoreValue<boolean>(OCR_SETTINGS.showImage) !== false;
  const showRegions = useStoreValue<boolean>(OCR_SETTINGS.showRegions) !== false;
  const autoHide = useStoreValue<boolean>(OCR_SETTINGS.autoHide) === true;
  const [dragging, setDragging] = useState(false);
  const [maximized, setMaximized] = useState(false);
  const [replacePaths, setReplacePaths] = useState<string[] | null>(null);
  const [confirmExitAppend, setConfirmExitAppend] = useState(false);
  const recognizing = useRecognizingFlag(s.status, s.currentSessionId);
  const { copiedKey, copy } = useCopyToClipboard();
  const body = useRef<HTMLDivElement>(null);
  const divider = useImageDivider(body, showImage);
  const onPinFailed = useCallback((error: unknown) => failed('[ocr] toggle pin failed:', t('common.feedback.error'))(error), [t]);
  const pin = useOcrPin(onPinFailed);

  const services = recognizeRegistry.list();
  const defaultId = recognizeRegistry.getDefault()?.id ?? null;
  const serviceId = shownServiceId(services, s.currentServiceId, defaultId);
  const service = recognizeRegistry.getById(serviceId);

  useOcrWindowStart(t);

  // A stored service the registry does not know gives way to the default.
  useEffect(() => {
    if (services.length > 0 && s.currentServiceId && !recognizeRegistry.getById(s.currentServiceId) && defaultId) useOcrStore.getState().setService(defaultId);
  });

  useEffect(() => {
    invoke('set_ocr_auto_hide', { enabled: autoHide }).catch((error) => console.warn('[ocr] set auto-hide failed:', error));
  }, [autoHide]);

  const closeByEscape = useCallback(() => void closeOcrWindow().catch(failed('[ocr] hide window failed:', t('common.feedback.error'))), [t]);
  useOcrWindowInput(t, closeByEscape, setDragging);

  const error = t('common.feedback.error');
  const chooseService = async (id: string) => {
    if (id === NO_OCR_SERVICE || id === s.currentServiceId) return;
    useOcrStore.getState().setService(id);
    if (storeGet(OCR_SETTINGS.rememberSelection) === true) await rememberDefaultService(id).catch((e) => console.warn('[ocr] remember service failed:', e));
    await reRecognize().catch(failed('[ocr] reRecognize failed:', error));
  };
  const chooseLanguage = async (lang: string) => {
    if (lang === s.currentLang) return;
    useOcrStore.getState().setLanguage(lang);
    if (storeGet(OCR_SETTINGS.rememberSelection) === true) await storeSet(OCR_SETTINGS.language, lang).catch((e) => console.warn('[ocr] remember language failed:', e));
    await reRecognize().catch(failed('[ocr] reRecognize failed:', error));
  };
  const pickFiles = async () => {
    const picked = await pickImageFiles(t);
    if (!picked || picked.length === 0) return;
    if (importNeedsConfirmation(picked)) setReplacePaths(picked);
    else await importFiles(picked, t);
  };
  const toggleMaximize = () =>
    toggleWindowMaximize(ocrConstants.WINDOW_LABEL)
      .then((state) => setMaximized(state?.maximized === true))
      .catch(failed('[ocr] toggle maximize failed:', error));
  const toggleAppend = () => {
    if (!useOcrStore.getState().appendMode) void enterMultiImageMode();
    else if (leavingNeedsConfirmation()) setConfirmExitAppend(true);
    else void leaveMultiImageMode();
  };
  const runTextTool = (id: TextToolId) => {
    const next = applyTextTool(id, useOcrStore.getState().text);
    if (next !== null) useOcrStore.getState().setText(next);
  };

  const noService = s.status === 'noService';

  return (
    <div className="ocr-window" data-page="ocr" data-product-surface="ocr-panel">
      <OcrToolbar
        pinned={pin.pinned}
        maximized={maximized}
        appendMode={s.appendMode}
        showImage={showImage}
        services={services}
        defaultServiceId={defaultId}
        serviceId={serviceId}
        service={service}
        lang={s.currentLang}
        onTogglePin={() => void pin.toggle()}
        onPickFiles={() => void pickFiles()}
        onImportClipboard={() => void importClipboardFromMenu(t)}
        onToggleAppendMode={toggleAppend}
        onChooseService={(id) => void chooseService(id)}
        onChooseLanguage={(lang) => void chooseLanguage(lang)}
        onOpenSettings={() => void openOcrSettings().catch(failed('[ocr] open settings failed:', error))}
        onToggleMaximize={() => void toggleMaximize()}
        onClose={() => void closeOcrWindow().catch(failed('[ocr] close failed:', error))}
      />
      <div className="ocr-window__main">
        {s.appendMode && (
          <OcrFilmstrip
            captures={s.captures}
            selectedIndex={s.selectedCaptureIndex}
            canMerge={canMergeCaptures(s.captures)}
            onSelect={(index) => useOcrStore.getState().filmstripSelect(index)}
            onDelete={(capture) => void deleteCapture(capture)}
            onMerge={() => mergeCaptureTexts(t)}
            onBatchDelete={deleteCaptures}
            onBatchDeleteFailed={failed('[filmstrip] batch delete failed:', error)}
          />
        )}
        <div className="ocr-window__body" ref={body}>
          {showImage && (
            <>
              <div className="ocr-image-panel" data-testid="ocr-image-panel" style={divider.width !== null ? { width: divider.width } : { flexBasis: `${divider.ratio * 100}%` }}>
                <OcrImageArea imagePath={s.imagePath} width={s.imageWidth} height={s.imageHeight} regions={s.regions} qrCodes={s.qrCodes} overlay={showRegions} />
              </div>
              <div
                className="ocr-divider"
                role="separator"
                aria-orientation="vertical"
                data-testid="ocr-divider"
                data-dragging={divider.dragging || undefined}
                onPointerDown={divider.onPointerDown}
              />
            </>
          )}
          <section className="ocr-result-column" data-testid="ocr-result">
            <OcrTextResult t={t} noServiceAction={() => void openOcrSettings().catch(failed('[ocr] open settings failed:', error))} />
            {!noService && <OcrQrPanel codes={s.qrCodes} />}
            {!noService && (
              <OcrActionBar
                status={s.status}
                text={s.text}
                hasImage={!!s.imagePath}
                recognizing={recognizing}
                elapsedMs={s.recognizeElapsedMs}
                fromCache={s.recognizeFromCache}
                copied={copiedKey === 'ocr-text'}
                onClear={() => void clearOcrResult().catch(failed('[ocr] clear failed:', error))}
                onTextTool={runTextTool}
                onReRecognize={(options) => void reRecognize(options).catch(failed('[ocr] reRecognize failed:', error))}
                onCopy={() => void copy(s.text ?? '', 'ocr-text', failed('[ocr] copy failed:', t('common.feedback.copyFailed')))}
                onTranslate={() => void translateOcrText(s.text ?? '').catch(failed('[ocr] translate failed:', error))}
              />
            )}
          </section>
        </div>
      </div>
      {dragging && (
        <div className="ocr-drop-frame" data-testid="ocr-drop-frame">
          {t('ocr.dropHere')}
        </div>
      )}
      <ConfirmDialog
        open={replacePaths !== null}
        title={t('ocr.replaceImportTitle')}
        description={t('ocr.replaceImportDescription')}
        confirmLabel={t('ocr.replaceImportConfirm')}
        onConfirm={() => {
          const paths = replacePaths ?? [];
          setReplacePaths(null);
          void importFiles(paths, t);
        }}
        onCancel={() => setReplacePaths(null)}
      />
      <ConfirmDialog
        open={confirmExitAppend}
        title={t('ocr.exitAppendModeTitle')}
        description={t('ocr.exitAppendModeDescription')}
        confirmLabel={t('ocr.exitAppendModeConfirm')}
        destructive
        onConfirm={() => {
          setConfirmExitAppend(false);
          void leaveMultiImageMode();
        }}
        onCancel={() => setConfirmExitAppend(false)}
      />
      <AppToaster position="top-center" />
    </div>
  );
}

export default OcrWindowPage;
