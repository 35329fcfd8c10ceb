// Settings › Preferences: appearance, start, analytics, feedback, the setup
// wizard, developer settings and (once unlocked) the debug tools.
import { Bug, FolderOpen, MessageSquare, Monitor, Moon, Palette, Power, Shield, Sun, Wand2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { localSet, storeFlush, storeSet, useLocalValue, useStoreValue } from '../bridge/store';
import {
  disableAutostart,
  enableAutostart,
  getLatestLogFile,
  openAppDataDir,
  revealItemInDir,
} from '../bridge/window';
import { AppButton, AppSwitch, SettingRow, SettingsCard, SettingsDivider, cn, flashHighlight, scrollBehaviour } from '../components';
import { changeAppUiLanguage, toAppUiLanguage, useAppTranslation, type AppUiLanguage } from '../i18n';
import { toast } from '../notify';
import { applyFloatOpacity, applyFloatOpacityValue, normalizeFloatOpacity, resolveColorScheme } from '../settings';
import { THEME_MODES, useTheme, type ThemeMode } from '../theme';
import { DebugToolsCard, useDebugTools } from './debug-tools';
import { useMainWindowIntegrations, type AccountStatus } from './integrations';
import { LanguagePicker } from './LanguagePicker';
import { LOG_LEVELS, setLogLevel, type LogLevel } from '../diagnostics';

export const LANGUAGE_HIGHLIGHT_MS = 2_000;

const THEME_ICONS = { light: Sun, dark: Moon, system: Monitor };

/** The theme choice; the setup wizard shows it too. */
export function ThemeButtons() {
  const { t } = useAppTranslation();
  const { mode, setMode } = useTheme();
  const choose = (next: ThemeMode) =>
    setMode(next).catch((error: unknown) => {
      console.error('Failed to change theme:', error);
      toast.error(t('common.feedback.error'));
    });
  return (
    <div className="vl-segmented" role="radiogroup" aria-label={t('settings.appearance.theme')}>
      {THEME_MODES.map((option) => {
        const Icon = THEME_ICONS[option];
        return (
          <button
            key={option}
            type="button"
            role="radio"
            aria-checked={mode === option}
            className={cn('vl-segmented__option', mode === option && 'vl-segmented__option--active')}
            onClick={() => mode !== option && void choose(option)}
          >
            <Icon size={14} aria-hidden />
            {t(`theme.${option}`)}
          </button>
        );
      })}
    </div>
  );
}

function LanguageRow({ highlight, onHighlightDone }: { highlight: boolean; onHighlightDone: () => void }) {
  const { t, i18n } = useAppTranslation();
  const rowRef = useRef<HTMLDivElement>(null);
  const [listOpen, setListOpen] = useState(false);
  const current = toAppUiLanguage(i18n.language);

  useEffect(() => {
    if (!highlight || !rowRef.current) return;
    const row = rowRef.current;
    const { behavior, durationMs } = scrollBehaviour('smooth');
    row.scrollIntoView?.({ behavior, block: 'center' });
    let removeFlash: () => void = () => {};
    const start = setTimeout(() => {
      removeFlash = flashHighlight(row, { durationMs: LANGUAGE_HIGHLIGHT_MS });
      setListOpen(true);
    }, durationMs);
    const end = setTimeout(() => {
      removeFlash();
      onHighlightDone();
    }, durationMs + LANGUAGE_HIGHLIGHT_MS);
    return () => {
      clearTimeout(start);
      clearTimeout(end);
    };
  }, [highlight, onHighlightDone]);

  const choose = async (language: AppUiLanguage) => {
    setListOpen(false);
    if (language === current) return;
    await changeAppUiLanguage(language);
    try {
      await storeSet('app.language', language);
    } catch (error) {
      console.error('Failed to store interface language:', error);
      toast.error(t('common.feedback.error'));
    }
  };

  return (
    <div ref={rowRef} data-testid="language-row">
      <SettingRow
        label={t('settings.appearance.language')}
        description={t('settings.appearance.languageDescription')}
        control={
          <LanguagePicker
            label={t('settings.appearance.language')}
            value={current}
            open={listOpen}
            onOpenChange={setListOpen}
            onChange={(language) => void choose(language)}
          />
        }
      />
    </div>
  );
}

/** Slider value of an opacity: the transparency in percent. */
export const transparencyOf = (opacity: number) => Math.round((1 - opacity) * 100);
const opacityOf = (transparency: number) => Math.round(100 - transparency) / 100;

function TransparencyRow() {
  const { t } = useAppTranslation();
  const themeMode = useStoreValue('app.themeMode');
  const stored = normalizeFloatOpacity(useStoreValue('translation.floatOpacity'));
  const scheme = resolveColorScheme(themeMode);
  const [dragged, setDragged] = useState<number | null>(null);
  const value = dragged ?? transparencyOf(stored[scheme]);

  const onInput = (next: number) => {
    setDragged(next);
    applyFloatOpacityValue(opacityOf(next), scheme);
  };

  const commit = async () => {
    if (dragged === null) return;
    const next = { ...stored, [scheme]: opacityOf(dragged) };
    try {
      await storeSet('translation.floatOpacity', next);
    } catch (error) {
      console.error('Failed to store window transparency:', error);
      applyFloatOpacity();
      toast.error(t('common.feedback.error'));
    } finally {
      setDragged(null);
    }
  };

  return (
    <SettingRow
      label={t('settings.appearance.transparency')}
      description={t('settings.appearance.transparencyDescription')}
      control={
        <span className="vl-slider-wrap">
          <input
            type="range"
            min={0}
            max={100}
            step={1}
            className="vl-slider"
            aria-label={t('settings.appearance.transparency')}
            value={value}
            onChange={(event) => onInput(Number(event.target.value))}
            onPointerUp={() => void commit()}
            onKeyUp={() => void commit()}
            onBlur={() => void commit()}
          />
          <span className="vl-slider-value">{value}%</span>
        </span>
      }
    />
  );
}

/** Launch at startup and start hidden; the setup wizard shows it too. */
export function StartCard() {
  const { t } = useAppTranslation();
  const autostart = useLocalValue<boolean>('local.app.autostart') === true;
  const startHidden = useStoreValue<boolean>('app.startHidden') === true;

  const toggleAutostart = async (on: boolean) => {
    try {
      await (on ? enableAutostart() : disableAutostart());
      await localSet('local.app.autostart', on);
    } catch (error) {
      console.error('Failed to toggle autostart:', error);
      toast.error(t('settings.general.autostartError'));
    }
  };

  const toggleStartHidden = async (on: boolean) => {
    try {
      await storeSet('app.startHidden', on);
      await storeFlush();
      if (on) toast.success(t('settings.general.startHiddenEnabledToast'));
    } catch (error) {
      console.error('Failed to toggle startHidden:', error);
      toast.error(t('settings.general.startHiddenError'));
    }
  };

  return (
    <SettingsCard title={t('settings.general.startTitle')} icon={<Power size={16} />}>
      <SettingRow
        label={t('settings.general.autostart')}
        description={t('settings.general.autostartDescription')}
        control={<AppSwitch aria-label={t('settings.general.autostart')} checked={autostart} onCheckedChange={(on) => void toggleAutostart(on)} />}
      />
      <SettingsDivider />
      <SettingRow
        label={t('settings.general.startHidden')}
        description={t('settings.general.startHiddenDescription')}
        control={
          <AppSwitch aria-label={t('settings.general.startHidden')} checked={startHidden} onCheckedChange={(on) => void toggleStartHidden(on)} />
        }
      />
    </SettingsCard>
  );
}

function AnalyticsCard() {
  const { t } = useAppTranslation();
  const enabled = useStoreValue<boolean>('analytics.enabled') !== false;
  const { analytics, useAccountStatus } = useMainWindowIntegrations();
  const account = (useAccountStatus ?? noAccount)();

  const toggle = async (on: boolean) => {
    try {
      await storeSet('analytics.enabled', on);
      await analytics.setAnalyticsCaptureEnabled?.(on);
      if (on && account.signedIn && account.userId) await analytics.identifyAnalyticsAccount?.(account.userId);
    } catch (error) {
      console.error('[analytics] toggle failed', error);
      toast.error(t('settings.general.analyticsError'));
    }
  };

  return (
    <SettingsCard title={t('settings.general.analyticsTitle')} icon={<Shield size={16} />}>
      <SettingRow
        label={t('settings.general.analyticsEnabled')}
        description={t('settings.general.analyticsDescription')}
        control={<AppSwitch aria-label={t('settings.general.analyticsEnabled')} checked={enabled} onCheckedChange={(on) => void toggle(on)} />}
      />
    </SettingsCard>
  );
}

function noAccount(): AccountStatus {
  return { signedIn: false };
}

async function openLogFolder(t: (key: string) => string) {
  try {
    await revealItemInDir(await getLatestLogFile());
  } catch (error) {
    console.error('Failed to open log directory', error);
    toast.error(t('settings.developer.openLogDirError'));
  }
}

async function openDataFolder(t: (key: string) => string) {
  try {
    await openAppDataDir();
  } catch (error) {
    console.error('Failed to open data directory', error);
    toast.error(t('settings.developer.openDataDirError'));
  }
}

function DeveloperCard() {
  const { t } = useAppTranslation();
  const open = useLocalValue<boolean>('local.app.developerSettingsOpen') === true;
  const level = (useLocalValue<string>('local.app.logLevel') ?? 'info') as LogLevel;

  const changeLevel = async (next: LogLevel) => {
    try {
      await setLogLevel(next);
    } catch (error) {
      console.error('Failed to update diagnostic logging setting', error);
      toast.error(t('settings.developer.diagnosticLoggingError'));
    }
  };

  return (
    <SettingsCard
      title={t('settings.developer.title')}
      description={t('settings.developer.description')}
      icon={<Wand2 size={16} />}
      collapsible
      open={open}
      onOpenChange={(next) => void localSet('local.app.developerSettingsOpen', next).catch(() => {})}
    >
      <SettingRow
        label={t('settings.developer.openLogDir')}
        description={t('settings.developer.openLogDirDescription')}
        control={
          <AppButton variant="secondary" onClick={() => void openLogFolder(t)}>
            <FolderOpen size={14} /> {t('settings.developer.open')}
          </AppButton>
        }
      />
      <SettingsDivider />
      <SettingRow
        label={t('settings.developer.openDataDir')}
        description={t('settings.developer.openDataDirDescription')}
        control={
          <AppButton variant="secondary" onClick={() => void openDataFolder(t)}>
            <FolderOpen size={14} /> {t('settings.developer.open')}
          </AppButton>
        }
      />
      <SettingsDivider />
      <SettingRow
        label={t('settings.developer.diagnosticLogging')}
        description={t('settings.developer.diagnosticLoggingDescription')}
        control={
          <select
            className="vl-native-select"
            aria-label={t('settings.developer.diagnosticLogging')}
            value={level}
            onChange={(event) => void changeLevel(event.target.value as LogLevel)}
          >
            {LOG_LEVELS.map((option) => (
              <option key={option} value={option}>
                {t(`settings.developer.logLevel.${option}`)}
              </option>
            ))}
          </select>
        }
      />
    </SettingsCard>
  );
}

export interface PreferencesTabProps {
  highlightLanguage: boolean;
  onHighlightDone: () => void;
  onOpenSetupWizard: () => void;
}

export function PreferencesTab({ highlightLanguage, onHighlightDone, onOpenSetupWizard }: PreferencesTabProps) {
  const { t } = useAppTranslation();
  const openFeedbackDialog = useMainWindowIntegrations((state) => state.openFeedbackDialog);
  const debugUnlocked = useDebugTools((state) => state.unlocked);

  const openFeedback = () => {
    if (openFeedbackDialog) openFeedbackDialog('settings');
    else console.warn('[settings] feedback dialog is not available');
  };

  return (
    <div className="vl-settings-stack">
      <SettingsCard title={t('settings.appearance.title')} icon={<Palette size={16} />}>
        <SettingRow label={t('settings.appearance.theme')} description={t('settings.appearance.themeDescription')} control={<ThemeButtons />} />
        <SettingsDivider />
        <LanguageRow highlight={highlightLanguage} onHighlightDone={onHighlightDone} />
        <SettingsDivider />
        <TransparencyRow />
      </SettingsCard>
      <StartCard />
      <AnalyticsCard />
      <SettingsCard title={t('feedback.settingsEntry')} icon={<MessageSquare size={16} />}>
        <SettingRow
          label={t('feedback.settingsEntry')}
          description={t('feedback.settingsEntryDescription')}
          control={
            <AppButton variant="secondary" onClick={openFeedback}>
              {t('feedback.entryLabel')}
            </AppButton>
          }
        />
      </SettingsCard>
      <SettingsCard title={t('onboarding.setup.settingsEntryTitle')} icon={<Bug size={16} />}>
        <SettingRow
          label={t('onboarding.setup.settingsEntryDescription')}
          control={
            <AppButton variant="secondary" onClick={onOpenSetupWizard}>
              {t('onboarding.setup.settingsEntryAction')}
            </AppButton>
          }
        />
      </SettingsCard>
      <DeveloperCard />
      {debugUnlocked && <DebugToolsCard />}
    </div>
  );
}
