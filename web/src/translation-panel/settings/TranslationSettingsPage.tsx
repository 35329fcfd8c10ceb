// The main window's translation section: the settings tab (every setting of
// the panel, its placement, the clipboard monitor, history and the mini
// panel) and the history tab.
import { AlertTriangle } from 'lucide-react';
import { useState, type ComponentType, type ReactNode } from 'react';
import { create } from 'zustand';
import { capabilityInstanceIndex, useExtensionInstanceStore } from '../../extension-host/service';
import { AppSwitch } from '../../shell/components/AppSwitch';
import { cn } from '../../shell/components/cn';
import { NumberField as SettingsNumberField } from '../../shell/components/NumberField';
import { AppTabs } from '../../shell/components/AppTabs';
import { SettingRow, SettingsCard } from '../../shell/components/settings-layout';
import { useAppTranslation } from '../../shell/i18n';
import type { SectionPageProps } from '../../shell/main-window/integrations';
import { requestNavigation } from '../../shell/main-window/navigation-store';
import { DEFAULTS } from '../../shell/settings/defaults';
import { localSet, storeSet, useStoreValue } from '../../shell/store';
import { hostCapabilityRefKey, type DefaultSet } from '../../translation-engine/targets';
import { panelStore, hasBoundPanelStore } from '../panel-store';
import { PLATFORM_CAPABILITIES } from '../platform';
import { LanguagePicker } from '../input/language-picker';

const NONE_DETECTOR = 'host:language-detection:none';

/** The history page of the client database's area plugs in here. */
export const useTranslationHistoryPage = create<{ Page: ComponentType | null }>(() => ({ Page: null }));

/** Called whenever the placement mode changes, before the key is written (smart follow's manual lock). */
let onPlacementModeChange: () => void = () => {};
export function setPlacementModeChangeHook(hook: () => void): void {
  onPlacementModeChange = hook;
}

function write(key: string, value: unknown): void {
  void storeSet(key, value).catch((error) => console.warn('[translation-settings] save failed:', key, error));
}

// Upper bounds of fields whose setting names only a lower one: the clipboard
// monitor never takes more than the safety limit lets through, and a history
// beyond a million entries is no longer a limit.
const HISTORY_MAX_ENTRIES = 1_000_000;

function upperBound(settingKey: string, safetyMaxChars: number): number {
  if (settingKey === 'translation.clipboardLimit') return safetyMaxChars;
  if (settingKey === 'translation.historyMaxEntries') return HISTORY_MAX_ENTRIES;
  return Number.MAX_SAFE_INTEGER;
}

/** A number field of one setting; clearing it writes the key's default. */
function NumberField({ settingKey, min, max, disabled, label }: { settingKey: string; min: number; max?: number; disabled?: boolean; label?: string }) {
  const value = useStoreValue<number>(settingKey);
  const safety = useStoreValue<number>('translation.safetyMaxChars');
  const safetyMaxChars = Number.isInteger(safety) && safety > 0 ? safety : (DEFAULTS['translation.safetyMaxChars'] as number);
  return (
    <SettingsNumberField
      value={value}
      min={min}
      max={Math.max(min, max ?? upperBound(settingKey, safetyMaxChars))}
      disabled={disabled}
      label={label ?? settingKey}
      onCommit={(next) => write(settingKey, next)}
      onClear={() => write(settingKey, DEFAULTS[settingKey])}
    />
  );
}

function Switch({ settingKey, disabled, label }: { settingKey: string; disabled?: boolean; label: string }) {
  const on = useStoreValue<boolean>(settingKey) === true;
  return <AppSwitch checked={on} disabled={disabled} aria-label={label} onCheckedChange={(next) => write(settingKey, next)} />;
}

function Segmented<K extends string>({ value, options, onChange, label }: { value: K; options: Array<{ id: K; label: string; disabled?: boolean; hint?: ReactNode }>; onChange: (id: K) => void; label: string }) {
  return (
    <div role="radiogroup" aria-label={label} className="vl-segmented">
      {options.map((option) => (
        <button
          key={option.id}
          type="button"
          role="radio"
          aria-checked={value === option.id}
          data-state={value === option.id ? 'on' : 'off'}
          className={cn('vl-segmented__option', value === option.id && 'vl-segmented__option--active')}
          disabled={option.disabled}
          onClick={() => onChange(option.id)}
        >
          {option.label}
          {option.hint}
        </button>
      ))}
    </div>
  );
}

function LanguageChoice({ settingKey }: { settingKey: string }) {
  const value = useStoreValue<string>(settingKey);
  return <LanguagePicker variant="select" value={value} onChange={(code) => code && code.trim() !== '' && write(settingKey, code.trim())} />;
}

function DetectionEngine() {
  const { t } = useAppTranslation();
  useExtensionInstanceStore((s) => s.revision);
  const set = useStoreValue<DefaultSet>('languageDetection.defaultSet');
  const detectors = capabilityInstanceIndex.all.filter((e) => e.capability === 'language-detection');
  const first = set?.members?.[0]?.capabilityInstanceRefKey;
  const value = !set || set.strategy === 'none' ? 'none' : (first ?? 'none');
  const choose = (choice: string) => {
    const noneRef = hostCapabilityRefKey(NONE_DETECTOR);
    const chosen = choice === 'none' ? noneRef : choice;
    const rest = (set?.members ?? []).filter((m) => m.capabilityInstanceRefKey !== chosen);
    const strategy = choice === 'none' ? 'none' : choice === hostCapabilityRefKey('host:language-detection:builtin') ? 'builtin' : 'provider';
    write('languageDetection.defaultSet', { capability: 'language-detection', strategy, members: [{ capabilityInstanceRefKey: chosen, enabled: true }, ...rest] });
  };
  return (
    <select className="vl-select" aria-label={t('settings.translation.detectEngine')} value={value} onChange={(e) => choose(e.target.value)} style={{ width: '9rem' }}>
      <option value="none">{t('settings.translation.detectNone')}</option>
      {detectors.map((d) => (
        <option key={d.capabilityInstanceRefKey} value={d.capabilityInstanceRefKey}>
          {d.capabilityDisplayModel.qualifiedCapabilityDisplayName}
        </option>
      ))}
    </select>
  );
}

export function TranslationSettingsForm() {
  const { t } = useAppTranslation();
  const monitor = useStoreValue<boolean>('translation.clipboardMonitor') === true;
  const retention = useStoreValue<string>('translation.historyRetention') ?? 'limited';
  const autoResize = useStoreValue<boolean>('translation.autoResize') === true;
  const dynamic = PLATFORM_CAPABILITIES.autoResizeWindowHeightSupported && autoResize;
  const rememberInputSize = useStoreValue<boolean>('translation.rememberInputSize') === true;
  const maxRows = useStoreValue<number>('translation.inputMaxRows') ?? 4;
  const position = useStoreValue<string>('translation.windowPosition') ?? 'smart-follow';
  const hideInput = useStoreValue<boolean>('translation.hideInputArea') === true;
  const inputMode = useStoreValue<string>('translation.inputHeightMode') === 'dynamic' ? 'dynamic' : 'fixed';
  const minRows = useStoreValue<number>('translation.inputMinRows') ?? 2;
  const minHeight = useStoreValue<number>('translation.autoResizeMinHeight') ?? 400;
  const maxHeight = useStoreValue<number>('translation.autoResizeMaxHeight') ?? 800;
  const miniMin = useStoreValue<number>('translation.miniMinHeight') ?? 120;
  const miniMax = useStoreValue<number>('translation.miniMaxHeight') ?? 320;
  const showWordMode = useStoreValue<boolean>('translation.showWordMode') !== false;
  const setShowTokenMode = (on: boolean) => (hasBoundPanelStore() ? panelStore().getState().setShowTokenMode(on) : write('translation.showWordMode', on));
  const unsupported = (
    <span title={t('settings.translation.windowHeightModeDynamicUnsupported')} style={{ color: '#dba87f' }}>
      <AlertTriangle size={12} aria-label={t('settings.translation.windowHeightModeDynamicUnsupported')} />
    </span>
  );
  return (
    <div className="vl-translation-settings">
      <SettingsCard title={t('settings.translation.groupLanguage')}>
        <SettingRow label={t('settings.translation.detectEngine')} description={t('settings.translation.detectEngineDesc')} control={<DetectionEngine />} />
        <SettingRow label={t('settings.translation.globalTargetLanguage')} description={t('settings.translation.globalTargetLanguageDesc')} control={<LanguageChoice settingKey="translation.defaultTargetLang" />} />
        <SettingRow label={t('settings.translation.alternateTargetLanguage')} description={t('settings.translation.alternateTargetLanguageDesc')} control={<LanguageChoice settingKey="translation.alternateTargetLang" />} />
      </SettingsCard>
      <SettingsCard title={t('settings.translation.groupClipboard')}>
        <SettingRow label={t('translation.clipboardMonitor')} control={<Switch settingKey="translation.clipboardMonitor" label={t('translation.clipboardMonitor')} />} />
        <SettingRow
          label={t('translation.incrementalTranslate')}
          icon={monitor ? undefined : <span title={t('translation.incrementalTranslateRequiresMonitor')} style={{ color: '#dba87f' }}><AlertTriangle size={12} aria-hidden /></span>}
          control={monitor ? <Switch settingKey="translation.incrementalTranslate" label={t('translation.incrementalTranslate')} /> : <AppSwitch checked={false} disabled aria-label={t('translation.incrementalTranslate')} onCheckedChange={() => {}} />}
        />
        <SettingRow label={t('translation.clipboardMaxLength')} description={t('translation.clipboardMaxLengthDesc')} control={<NumberField settingKey="translation.clipboardLimit" min={100} label={t('translation.clipboardMaxLength')} />} />
      </SettingsCard>
      <SettingsCard
        title={t('storage.management.historyStorage')}
        headerRight={
          <button type="button" className="vl-link-button" onClick={() => requestNavigation('settings', 'storage', { highlightFeatureId: 'history-storage' })}>
            {t('storage.usage.link')}
          </button>
        }
      >
        <SettingRow label={t('translation.reuseHistory')} description={t('translation.reuseHistoryDesc')} control={<Switch settingKey="translation.reuseHistory" label={t('translation.reuseHistory')} />} />
        <SettingRow
          label={t('storage.management.defaultRetention')}
          control={
            <select className="vl-select" aria-label={t('storage.management.defaultRetention')} value={retention} onChange={(e) => write('translation.historyRetention', e.target.value)}>
              <option value="none">{t('storage.management.retentionNone')}</option>
              <option value="limited">{t('storage.management.retentionLimited')}</option>
              <option value="unlimited">{t('storage.management.retentionUnlimited')}</option>
            </select>
          }
        />
        {retention === 'limited' ? (
          <SettingRow
            label={t('storage.management.defaultMaxEntries')}
            control={
              <span>
                <NumberField settingKey="translation.historyMaxEntries" min={1} label={t('storage.management.defaultMaxEntries')} /> {t('storage.management.historyEntries')}
              </span>
            }
          />
        ) : null}
      </SettingsCard>
      <SettingsCard title={t('settings.translation.groupInterface')}>
        <SettingRow
          label={t('settings.translation.groupHeight')}
          description={t('settings.translation.windowHeightModeDesc')}
          control={
            <Segmented
              label={t('settings.translation.groupHeight')}
              value={dynamic ? 'dynamic' : 'fixed'}
              onChange={(id) => write('translation.autoResize', id === 'dynamic')}
              options={[
                { id: 'fixed', label: t('settings.translation.heightFixed') },
                { id: 'dynamic', label: t('settings.translation.heightDynamic'), disabled: !PLATFORM_CAPABILITIES.autoResizeWindowHeightSupported, hint: PLATFORM_CAPABILITIES.autoResizeWindowHeightSupported ? undefined : unsupported },
              ]}
            />
          }
        />
        <SettingRow label={t('settings.translation.rememberHeight')} control={<Switch settingKey="translation.rememberHeight" disabled={dynamic} label={t('settings.translation.rememberHeight')} />} />
        <SettingRow label={t('settings.translation.autoResizeMinHeight')} control={<NumberField settingKey="translation.autoResizeMinHeight" min={200} max={maxHeight} disabled={!dynamic} label={t('settings.translation.autoResizeMinHeight')} />} />
        <SettingRow label={t('settings.translation.autoResizeMaxHeight')} control={<NumberField settingKey="translation.autoResizeMaxHeight" min={minHeight} max={2160} disabled={!dynamic} label={t('settings.translation.autoResizeMaxHeight')} />} />
        <SettingRow
          label={t('translation.windowPosition')}
          control={
            <Segmented
              label={t('translation.windowPosition')}
              value={position}
              onChange={(id) => {
                onPlacementModeChange();
                write('translation.windowPosition', id);
              }}
              options={[
                { id: 'smart-follow', label: t('translation.windowPositionSmartFollow'), hint: <span className="vl-sr-hint" title={t('translation.windowPositionSmartFollowHint')} /> },
                { id: 'near-cursor', label: t('translation.windowPositionNearCursor'), hint: <span className="vl-sr-hint" title={t('translation.windowPositionNearCursorHint')} /> },
                { id: 'fixed', label: t('translation.windowPositionFixed'), hint: <span className="vl-sr-hint" title={t('translation.windowPositionFixedHint')} /> },
              ]}
            />
          }
        />
        <SettingRow
          label={t('translation.windowOffset')}
          description={t('translation.windowOffsetDesc')}
          control={
            <span style={{ display: 'flex', gap: 4 }}>
              <NumberField settingKey="translation.windowOffsetX" min={-1000} max={1000} label={t('translation.windowOffsetX')} />
              <NumberField settingKey="translation.windowOffsetY" min={-1000} max={1000} label={t('translation.windowOffsetY')} />
            </span>
          }
        />
        <SettingRow label={t('settings.translation.hideInputArea')} control={<Switch settingKey="translation.hideInputArea" label={t('settings.translation.hideInputArea')} />} />
        <SettingRow
          label={t('settings.translation.showTokenMode')}
          description={t('settings.translation.showTokenModeDesc')}
          control={<AppSwitch checked={showWordMode} aria-label={t('settings.translation.showTokenMode')} onCheckedChange={setShowTokenMode} />}
        />
        <div aria-disabled={hideInput} style={hideInput ? { opacity: 0.5, pointerEvents: 'none' } : undefined}>
          <SettingRow
            label={t('settings.translation.groupInputHeight')}
            description={t('settings.translation.inputHeightModeDesc')}
            control={
              <Segmented
                label={t('settings.translation.groupInputHeight')}
                value={inputMode}
                onChange={(id) => write('translation.inputHeightMode', id)}
                options={[
                  { id: 'fixed', label: t('settings.translation.heightFixed') },
                  { id: 'dynamic', label: t('settings.translation.heightDynamic') },
                ]}
              />
            }
          />
          <SettingRow
            label={t('translation.rememberInputHeight')}
            control={
              <AppSwitch
                checked={rememberInputSize}
                disabled={inputMode !== 'fixed'}
                aria-label={t('translation.rememberInputHeight')}
                onCheckedChange={(on) => {
                  write('translation.rememberInputSize', on);
                  if (!on) void localSet('local.translation.inputHeight', null).catch(() => {});
                }}
              />
            }
          />
          <SettingRow label={t('settings.translation.inputMinRows')} control={<NumberField settingKey="translation.inputMinRows" min={1} max={maxRows} disabled={inputMode !== 'dynamic'} label={t('settings.translation.inputMinRows')} />} />
          <SettingRow label={t('settings.translation.inputMaxRows')} control={<NumberField settingKey="translation.inputMaxRows" min={minRows} max={PLATFORM_CAPABILITIES.dynamicInputMaxRows} disabled={inputMode !== 'dynamic'} label={t('settings.translation.inputMaxRows')} />} />
        </div>
      </SettingsCard>
      <SettingsCard title={t('settings.translation.miniPanel')}>
        <SettingRow label={t('settings.translation.miniWidth')} control={<NumberField settingKey="translation.miniWidth" min={200} max={600} label={t('settings.translation.miniWidth')} />} />
        <SettingRow label={t('settings.translation.miniMaxHeight')} control={<NumberField settingKey="translation.miniMaxHeight" min={miniMin} max={800} label={t('settings.translation.miniMaxHeight')} />} />
        <SettingRow label={t('settings.translation.miniMinHeight')} control={<NumberField settingKey="translation.miniMinHeight" min={80} max={miniMax} label={t('settings.translation.miniMinHeight')} />} />
      </SettingsCard>
    </div>
  );
}

export function TranslationSectionPage({ tab, onTabChange }: SectionPageProps) {
  const { t } = useAppTranslation();
  const HistoryPage = useTranslationHistoryPage((s) => s.Page);
  const [visited, setVisited] = useState(tab === 'history');
  const active = tab === 'history' ? 'history' : 'settings';
  return (
    <div className="vl-translation-section">
      <AppTabs
        tabs={[
          { key: 'settings', label: t('common.action.settings') },
          { key: 'history', label: t('mainPanel.tab.history') },
        ]}
        active={active}
        onChange={(next) => {
          if (next === 'history') setVisited(true);
          onTabChange(next);
        }}
      />
      {active === 'settings' ? <TranslationSettingsForm /> : null}
      {active === 'history' && (visited || tab === 'history') ? (HistoryPage ? <HistoryPage /> : <div className="vl-muted">{t('history.empty')}</div>) : null}
    </div>
  );
}
