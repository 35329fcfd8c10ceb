// The panel's title bar: pin, the header slot, the "More tools" menu (or the
// done button in management mode) and close; dragging it moves the window.
import { Check, MoreHorizontal, Pin, PinOff, X } from 'lucide-react';
import { useEffect, useRef, useState, type FocusEvent } from 'react';
import { commandBus } from '../../command-bus/command-bus';
import { invoke } from '../../host';
import { useWindowDragStart } from '../../shell/chrome/drag';
import { IconButton } from '../../shell/components/IconButton';
import { useAppTranslation } from '../../shell/i18n';
import { storeSet, useStoreValue } from '../../shell/store';
import { capabilityInstanceIndex } from '../../extension-host/service';
import { buildServicesSnapshot } from '../library/services-snapshot';
import { StarButton } from '../../library/StarButton';
import { panelStore, usePanelStore } from '../panel-store';
import { useTranslationProviders } from '../results/default-set-rows';
import { reportInteraction, reportManualMove } from '../placement/signals';
import { useTranslationSlot } from '../slots';
import { setTranslationPinnedFlag } from './translation-window-machine';

export function TitleBar({ onClose }: { onClose: () => void }) {
  const { t } = useAppTranslation();
  const [pinned, setPinned] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const bar = useRef<HTMLDivElement>(null);
  const manage = usePanelStore((s) => s.isManageMode);
  const applying = usePanelStore((s) => s.isApplyingManageChanges);
  const showTokenMode = usePanelStore((s) => s.showTokenMode);
  const setShowTokenMode = usePanelStore((s) => s.setShowTokenMode);
  const enterManageMode = usePanelStore((s) => s.enterManageMode);
  const exitManageMode = usePanelStore((s) => s.exitManageMode);
  const monitor = useStoreValue<boolean>('translation.clipboardMonitor') === true;
  const incremental = useStoreValue<boolean>('translation.incrementalTranslate') === true;
  const hideInput = useStoreValue<boolean>('translation.hideInputArea') === true;
  const header = useTranslationSlot('builtin.translation/header');
  const inputText = usePanelStore((s) => s.inputText);
  const sourceLang = usePanelStore((s) => s.sourceLang);
  const detectedLang = usePanelStore((s) => s.detectedLang);
  const targetLang = usePanelStore((s) => s.targetLang);
  const providers = useTranslationProviders();
  const startDrag = useWindowDragStart(reportManualMove);

  useEffect(() => {
    invoke<boolean>('get_translation_pinned')
      .then((value) => {
        const on = value === true;
        setPinned(on);
        setTranslationPinnedFlag(on);
        if (on) void invoke('set_window_topmost', { label: 'translation', topmost: true }).catch(() => {});
      })
      .catch(() => {});
    return () => {
      reportInteraction('focus', false, 'titlebar:focus');
      reportInteraction('pointer', false, 'titlebar:pointer');
      reportInteraction('pointer', false, 'titlebar:menu');
    };
  }, []);

  const togglePin = async () => {
    const next = !pinned;
    try {
      await invoke('set_translation_pinned', { pinned: next });
      await invoke('set_window_topmost', { label: 'translation', topmost: next });
      setPinned(next);
      setTranslationPinnedFlag(next);
    } catch (error) {
      console.warn('[translation-panel] pin failed', error);
    }
  };
  const setMenu = (open: boolean) => {
    setMenuOpen(open);
    reportInteraction('pointer', open, 'titlebar:menu');
  };
  const blur = (event: FocusEvent) => {
    if (!bar.current?.contains(event.relatedTarget as Node | null)) reportInteraction('focus', false, 'titlebar:focus');
  };
  const menuItem = (label: string, checked: boolean | null, onSelect: () => void, options: { disabled?: boolean; title?: string } = {}) => (
    <button
      type="button"
      role={checked === null ? 'menuitem' : 'menuitemcheckbox'}
      aria-checked={checked === null ? undefined : checked}
      disabled={options.disabled}
      title={options.title}
      onClick={() => {
        setMenu(false);
        onSelect();
      }}
    >
      {checked ? <Check size={12} aria-hidden /> : null} {label}
    </button>
  );

  return (
    <div
      ref={bar}
      className="vl-panel-titlebar"
      style={{ display: 'flex', alignItems: 'center', height: 'var(--app-title-bar-height, 2rem)' }}
      onMouseDown={startDrag}
      onFocus={() => document.hasFocus() && reportInteraction('focus', true, 'titlebar:focus')}
      onBlur={blur}
      onPointerEnter={() => reportInteraction('pointer', true, 'titlebar:pointer')}
      onPointerLeave={() => reportInteraction('pointer', false, 'titlebar:pointer')}
    >
      {!manage ? (
        <div className="vl-panel-titlebar__leading">
          <IconButton size="sm" title={pinned ? t('common.action.unpin') : t('translation.pin')} active={pinned} onClick={() => void togglePin()}>
            {pinned ? <PinOff size={14} aria-hidden /> : <Pin size={14} aria-hidden />}
          </IconButton>
          <StarButton
            size="sm"
            text={inputText}
            sourceLang={sourceLang ?? detectedLang}
            targetLang={targetLang}
            mode="translate"
            getServicesSnapshot={() => buildServicesSnapshot(panelStore().getState().sources, providers, capabilityInstanceIndex.all)}
          />
        </div>
      ) : null}
      <div style={{ flex: 1 }} />
      <div className="vl-panel-titlebar__trailing" style={{ display: 'flex', alignItems: 'center', gap: 2 }}>
        {manage ? (header?.Editor ? <header.Editor /> : null) : null}
        {!manage ? (
          <div style={{ position: 'relative' }}>
            <IconButton size="sm" title={t('translation.moreTools')} aria-expanded={menuOpen} onClick={() => setMenu(!menuOpen)}>
              <MoreHorizontal size={14} aria-hidden />
            </IconButton>
            {menuOpen ? (
              <div role="menu" className="vl-menu" style={{ position: 'absolute', right: 0, width: '11rem', zIndex: 30, display: 'flex', flexDirection: 'column' }}>
                {menuItem(t('translation.clipboardMonitor'), monitor, () => void storeSet('translation.clipboardMonitor', !monitor), { title: t('translation.clipboardMonitorDesc') })}
                {menuItem(t('translation.incrementalTranslate'), incremental, () => void storeSet('translation.incrementalTranslate', !incremental), {
                  disabled: !monitor,
                  title: monitor ? undefined : t('translation.incrementalTranslateRequiresMonitor'),
                })}
                {menuItem(t('translation.tokenModeMenu'), showTokenMode, () => setShowTokenMode(!showTokenMode))}
                {menuItem(t('translation.hideInputArea'), hideInput, () => void storeSet('translation.hideInputArea', !hideInput))}
                <hr />
                {menuItem(t('translation.manage.mode'), null, enterManageMode, { title: t('translation.manage.modeTooltip') })}
                <hr />
                {menuItem(t('common.action.settings'), null, () => {
                  void commandBus
                    .execute('window.openTranslationSettings')
                    .then(() => invoke('show_main_window'))
                    .catch((error) => console.warn('[translation-panel] open settings failed', error));
                })}
              </div>
            ) : null}
          </div>
        ) : (
          <button type="button" className="vl-pill-button" disabled={applying} onClick={() => void exitManageMode()}>
            {t('translation.manage.done')}
          </button>
        )}
        {!manage ? (
          <IconButton size="sm" title={t('translation.close')} onClick={onClose}>
            <X size={14} aria-hidden />
          </IconButton>
        ) : null}
      </div>
    </div>
  );
}
