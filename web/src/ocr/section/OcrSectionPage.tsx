// The main window's OCR section: the settings of text recognition and the
// history of kept captures.
import { lazy, Suspense, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { flashHighlight } from '../../shell/components/highlight-flash';
import { localizedText } from '../../extension-host/capabilityIndex';
import { catalog, createInstance } from '../../extension-host/service';
import { AppSwitch } from '../../shell/components/AppSwitch';
import { AppTabs } from '../../shell/components/AppTabs';
import { NumberField } from '../../shell/components/NumberField';
import { SettingRow, SettingsCard } from '../../shell/components/settings-layout';
import { useAppTranslation } from '../../shell/i18n';
import { instanceGetAll } from '../../shell/instances/instanceStore';
import type { SectionPageProps } from '../../shell/main-window/integrations';
import { storeSet, useStoreValue } from '../../shell/store/settings-store';
import { toast } from '../../shell/notify/toast';
import { OCR_SETTINGS } from '../constants';
import { recognizeRegistry } from '../registry';
import { languageOptions, rememberDefaultService } from '../window/serviceChoice';
import { addOcrServiceInstances, extensionsWithoutOcrInstance, type OcrExtensionSources } from './ocrServiceInstances';

const OcrHistoryPage = lazy(() => import('../history/OcrHistoryPage'));

function write(key: string, value: unknown): void {
  void storeSet(key, value).catch((error) => console.warn('[ocr-settings] save failed:', key, error));
}

function Switch({ settingKey, label }: { settingKey: string; label: string }) {
  const value = useStoreValue<boolean>(settingKey) === true;
  return <AppSwitch checked={value} aria-label={label} onCheckedChange={(next) => write(settingKey, next)} />;
}

export const ocrExtensionSources: OcrExtensionSources = {
  extensions: () => catalog.all().map((e) => ({ extensionId: e.extensionId, manifest: e.manifest, name: localizedText(e.manifest.name) })),
  instanceExtensionIds: () => instanceGetAll().map((i) => String(i.extensionId)),
  createInstance: (extensionId, name) => createInstance(extensionId, name),
};

function useRegistry() {
  useSyncExternalStore(
    (listener) => recognizeRegistry.subscribe(listener),
    () => recognizeRegistry.getVersion(),
  );
  return recognizeRegistry;
}

export function OcrSettingsTab({ sources = ocrExtensionSources }: { sources?: OcrExtensionSources }) {
  const { t } = useAppTranslation();
  const registry = useRegistry();
  const retention = useStoreValue<string>(OCR_SETTINGS.historyRetention) ?? 'limited';
  const language = useStoreValue<string>(OCR_SETTINGS.language) ?? 'auto';
  const maxEntries = useStoreValue<number>(OCR_SETTINGS.historyMaxEntries);
  const multiMax = useStoreValue<number>(OCR_SETTINGS.multiModeMaxCaptures);
  useStoreValue(OCR_SETTINGS.defaultSet);
  const [, rerender] = useState(0);
  const services = registry.list();
  const current = registry.getDefault();
  const missing = extensionsWithoutOcrInstance(sources);
  const switches: Array<[string, string]> = [
    [OCR_SETTINGS.enabled, t('ocr.settings.enabled')],
    [OCR_SETTINGS.autoCopy, t('ocr.settings.autoCopy')],
    [OCR_SETTINGS.showImage, t('ocr.settings.showImage')],
    [OCR_SETTINGS.showRegions, t('ocr.settings.showRegions')],
    [OCR_SETTINGS.autoHide, t('ocr.settings.autoHide')],
    [OCR_SETTINGS.cjkLatinSpace, t('ocr.settings.cjkLatinSpace')],
    [OCR_SETTINGS.nativeTextJoinFallback, t('ocr.settings.nativeTextJoinFallback')],
    [OCR_SETTINGS.rememberSelection, t('ocr.settings.rememberSelection')],
  ];
  return (
    <div className="ocr-settings" data-testid="ocr-settings">
      <SettingsCard title={t('ocr.title')}>
        {switches.map(([key, label]) => (
          <SettingRow key={key} label={label} control={<Switch settingKey={key} label={label} />} />
        ))}
        <SettingRow
          label={t('ocr.settings.service')}
          control={
            <select aria-label={t('ocr.settings.service')} value={current?.id ?? ''} onChange={(e) => void rememberDefaultService(e.target.value).then(() => rerender((n) => n + 1))}>
              {services.length === 0 && <option value="">{t('ocr.error.noService')}</option>}
              {services.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.source === 'native' ? t('ocr.nativeServiceName') : s.name}
                </option>
              ))}
            </select>
          }
        />
        <SettingRow
          label={t('ocr.settings.language')}
          control={
            <select aria-label={t('ocr.settings.language')} value={language} onChange={(e) => write(OCR_SETTINGS.language, e.target.value)}>
              {languageOptions(current ?? undefined, t('ocr.langAuto')).map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </select>
          }
        />
        {missing.length > 0 && (
          <SettingRow
            label={t('ocr.settings.addServices')}
            description={missing.map((m) => m.name).join(', ')}
            control={
              <button
                type="button"
                onClick={async () => {
                  const added = await addOcrServiceInstances(sources);
                  toast.success(t('ocr.settings.addedServices', { count: added }));
                  rerender((n) => n + 1);
                }}
              >
                {t('ocr.settings.addServices')}
              </button>
            }
          />
        )}
        <SettingRow
          label={t('ocr.settings.multiModeMaxCaptures')}
          control={<NumberField value={multiMax} min={1} max={500} label={t('ocr.settings.multiModeMaxCaptures')} onCommit={(v: number) => write(OCR_SETTINGS.multiModeMaxCaptures, v)} />}
        />
      </SettingsCard>
      <div data-feature-id="ocr-history-settings">
      <SettingsCard title={t('ocr.history.tab')}>
        <SettingRow
          label={t('ocr.settings.historyRetention')}
          control={
            <select aria-label={t('ocr.settings.historyRetention')} value={retention} onChange={(e) => write(OCR_SETTINGS.historyRetention, e.target.value)}>
              <option value="limited">{t('ocr.settings.retentionLimited')}</option>
              <option value="unlimited">{t('ocr.settings.retentionUnlimited')}</option>
              <option value="none">{t('ocr.settings.retentionNone')}</option>
            </select>
          }
        />
        {retention === 'limited' && (
          <SettingRow
            label={t('ocr.settings.historyMaxEntries')}
            control={<NumberField value={maxEntries} min={1} max={100000} label={t('ocr.settings.historyMaxEntries')} onCommit={(v: number) => write(OCR_SETTINGS.historyMaxEntries, v)} />}
          />
        )}
      </SettingsCard>
      </div>
    </div>
  );
}

export function OcrSectionPage({ tab, onTabChange, meta, requestSerial }: SectionPageProps) {
  const { t } = useAppTranslation();
  const active = tab === 'history' ? 'history' : 'settings';
  const page = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const id = meta?.highlightFeatureId;
    if (typeof id !== 'string') return;
    const el = page.current?.querySelector(`[data-feature-id="${CSS.escape(id)}"]`);
    if (!el) return;
    el.scrollIntoView?.({ block: 'center' });
    flashHighlight(el);
  }, [meta, requestSerial]);
  return (
    <div className="vl-ocr-section" ref={page}>
      <AppTabs
        tabs={[
          { key: 'settings', label: t('common.action.settings') },
          { key: 'history', label: t('ocr.history.tab') },
        ]}
        active={active}
        onChange={onTabChange}
      />
      {active === 'settings' ? <OcrSettingsTab /> : null}
      {active === 'history' ? (
        <Suspense fallback={null}>
          <OcrHistoryPage />
        </Suspense>
      ) : null}
    </div>
  );
}
