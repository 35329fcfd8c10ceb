// The OCR window's own title bar: pin, imports, multi-image mode and the image
// panel on the left; service, language, more options and the window buttons
// on the right. Dragging its empty parts moves the window; a double click on
// them maximises or restores it.
import { Images, ImagePlus, Maximize2, Minimize2, MoreHorizontal, PanelLeftClose, PanelLeftOpen, Pin, PinOff, X } from 'lucide-react';
import type { MouseEvent } from 'react';
import { useWindowDragStart, isInteractiveTarget } from '../../shell/chrome/drag';
import { useAppTranslation } from '../../shell/i18n';
import { storeSet, useStoreValue } from '../../shell/store';
import { OCR_SETTINGS } from '../constants';
import type { OcrService } from '../registry/registry';
import { OcrMenu, OcrMenuItem, OcrMenuSwitch } from './OcrMenu';
import { languageOptions, serviceOptions } from './serviceChoice';

export interface OcrToolbarProps {
  pinned: boolean;
  maximized: boolean;
  appendMode: boolean;
  showImage: boolean;
  services: OcrService[];
  defaultServiceId: string | null;
  serviceId: string;
  service: OcrService | undefined;
  lang: string;
  onTogglePin(): void;
  onPickFiles(): void;
  onImportClipboard(): void;
  onToggleAppendMode(): void;
  onChooseService(id: string): void;
  onChooseLanguage(lang: string): void;
  onOpenSettings(): void;
  onToggleMaximize(): void;
  onClose(): void;
}

function useSwitchSetting(key: string, fallback: boolean): [boolean, (value: boolean) => void] {
  const stored = useStoreValue<boolean>(key);
  const value = typeof stored === 'boolean' ? stored : fallback;
  return [value, (next) => void storeSet(key, next).catch((error) => console.warn(`[ocr] save ${key} failed:`, error))];
}

export function OcrToolbar(props: OcrToolbarProps) {
  const { t } = useAppTranslation();
  const startDrag = useWindowDragStart();
  const [autoCopy, setAutoCopy] = useSwitchSetting(OCR_SETTINGS.autoCopy, false);
  const [autoHide, setAutoHide] = useSwitchSetting(OCR_SETTINGS.autoHide, false);
  const [showRegions, setShowRegions] = useSwitchSetting(OCR_SETTINGS.showRegions, true);
  const onDoubleClick = (event: MouseEvent) => {
    if (!isInteractiveTarget(event.target)) props.onToggleMaximize();
  };
  const pinLabel = props.pinned ? t('common.action.unpin') : t('ocr.pin');
  const imageLabel = props.showImage ? t('ocr.hideImageToggle') : t('ocr.showImageToggle');
  const maximizeLabel = props.maximized ? t('window.restore') : t('window.maximize');
  const services = serviceOptions(props.services, props.defaultServiceId, t('ocr.error.noService'));
  const languages = languageOptions(props.service, t('ocr.langAuto'));

  return (
    <header className="ocr-toolbar" data-product-surface="ocr-toolbar" onMouseDown={startDrag} onDoubleClick={onDoubleClick}>
      <div className="ocr-toolbar__group">
        <button type="button" className="ocr-tool-button" aria-label={pinLabel} title={pinLabel} aria-pressed={props.pinned} data-active={props.pinned || undefined} onClick={props.onTogglePin}>
          {props.pinned ? <PinOff size={15} aria-hidden /> : <Pin size={15} aria-hidden />}
        </button>
        <OcrMenu label={t('ocr.importImages')} trigger={<ImagePlus size={15} aria-hidden />}>
          {(close) => (
            <>
              <OcrMenuItem onSelect={() => (close(), props.onPickFiles())}>{t('ocr.importImages')}</OcrMenuItem>
              <OcrMenuItem onSelect={() => (close(), props.onImportClipboard())}>{t('ocr.importClipboard')}</OcrMenuItem>
            </>
          )}
        </OcrMenu>
        <button
          type="button"
          className="ocr-tool-button"
          aria-label={t('ocr.appendMode')}
          title={t('ocr.appendModeTooltip')}
          aria-pressed={props.appendMode}
          data-active={props.appendMode || undefined}
          onClick={props.onToggleAppendMode}
        >
          <Images size={15} aria-hidden />
        </button>
        <button type="button" className="ocr-tool-button" aria-label={imageLabel} title={imageLabel} onClick={() => void storeSet(OCR_SETTINGS.showImage, !props.showImage)}>
          {props.showImage ? <PanelLeftClose size={15} aria-hidden /> : <PanelLeftOpen size={15} aria-hidden />}
        </button>
      </div>
      <div className="ocr-toolbar__spacer" />
      <div className="ocr-toolbar__group">
        <select
          className="ocr-select"
          aria-label={t('ocr.servicePlaceholder')}
          title={t('ocr.servicePlaceholder')}
          data-testid="ocr-service"
          value={props.serviceId}
          onChange={(e) => props.onChooseService(e.target.value)}
        >
          {services.map((o) => (
            <option key={o.value} value={o.value}>
              {o.isDefault ? `${o.label} · ${t('common.badge.default')}` : o.label}
            </option>
          ))}
        </select>
        {props.service && (
          <select className="ocr-select" aria-label={t('ocr.settings.language')} data-testid="ocr-language" value={props.lang} onChange={(e) => props.onChooseLanguage(e.target.value)}>
            {languages.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        )}
        <OcrMenu label={t('ocr.moreOptions')} trigger={<MoreHorizontal size={15} aria-hidden />} align="right">
          {(close) => (
            <>
              <OcrMenuSwitch label={t('ocr.settings.autoCopy')} hint={t('ocr.settings.autoCopyDesc')} checked={autoCopy} onChange={setAutoCopy} />
              <OcrMenuSwitch label={t('ocr.settings.autoHide')} hint={t('ocr.settings.autoHideDesc')} checked={autoHide} onChange={setAutoHide} />
              <OcrMenuSwitch label={t('ocr.showRegionsToggle')} hint={t('ocr.settings.showRegionsDesc')} checked={showRegions} onChange={setShowRegions} />
              <hr className="ocr-menu__separator" />
              <OcrMenuItem onSelect={() => (close(), props.onOpenSettings())}>{t('common.action.openSettings')}</OcrMenuItem>
            </>
          )}
        </OcrMenu>
        <button type="button" className="ocr-tool-button" aria-label={maximizeLabel} title={maximizeLabel} onClick={props.onToggleMaximize}>
          {props.maximized ? <Minimize2 size={14} aria-hidden /> : <Maximize2 size={14} aria-hidden />}
        </button>
        <button type="button" className="ocr-tool-button ocr-tool-button--close" aria-label={t('common.action.close')} title={t('common.action.close')} onClick={props.onClose}>
          <X size={15} aria-hidden />
        </button>
      </div>
    </header>
  );
}
