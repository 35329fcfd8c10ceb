// Hidden debug tools: unlocked for the page's life by clicking the brand mark
// on the about page several times in a row, each click within 2 s.
import { useState } from 'react';
import { create } from 'zustand';
import { storeSet, useStoreValue } from '../bridge/store';
import { AppButton, AppSwitch, SettingRow, SettingsCard, SettingsDivider } from '../components';
import { toast } from '../notify';
import { chooseTargetLanguage, fallbackAlternateLang } from '../settings';
import {
  VERBOSE_LOG_AREAS,
  disableVerboseLogs,
  isVerboseLogEnabled,
  setVerboseLogEnabled,
  verboseFlagKey,
  type VerboseLogArea,
} from '../diagnostics';
import { useAppTranslation } from '../i18n';

export const DEBUG_UNLOCK_CLICKS = 7;
export const DEBUG_UNLOCK_GAP_MS = 2_000;
export const RENDER_ERROR_DELAY_MS = 1_200;

interface DebugToolsState {
  unlocked: boolean;
  clicks: number;
  lastClickAt: number;
  /** Language tags used instead of the system's when the setup wizard suggests target languages. */
  simulatedLanguages: string[] | null;
}

export const useDebugTools = create<DebugToolsState>(() => ({
  unlocked: false,
  clicks: 0,
  lastClickAt: 0,
  simulatedLanguages: null,
}));

/** Counts a click on the about page's brand mark; answers whether the tools are unlocked. */
export function registerBrandMarkClick(now = Date.now()): boolean {
  const state = useDebugTools.getState();
  if (state.unlocked) return true;
  const clicks = now - state.lastClickAt <= DEBUG_UNLOCK_GAP_MS ? state.clicks + 1 : 1;
  if (clicks >= DEBUG_UNLOCK_CLICKS) {
    useDebugTools.setState({ unlocked: true, clicks: 0, lastClickAt: 0 });
    toast.success('🔓 调试工具已解锁', { duration: 2_000 });
    return true;
  }
  useDebugTools.setState({ clicks, lastClickAt: now });
  return false;
}

export function parseLanguageList(text: string): string[] {
  return text
    .split(/[,\n]/)
    .map((tag) => tag.trim())
    .filter(Boolean);
}

function simulatedPair(languages: string[]): { target: string; alternate: string } {
  const target = chooseTargetLanguage(languages);
  return { target, alternate: fallbackAlternateLang(target) };
}

function Thrower(): null {
  throw new Error('Debug tools: rendering error raised on request');
}

function VerboseSwitches() {
  const { t } = useAppTranslation();
  const [, rerender] = useState(0);
  const toggle = (area: VerboseLogArea, on: boolean) => {
    setVerboseLogEnabled(area, on);
    rerender((n) => n + 1);
  };
  const allOff = () => {
    disableVerboseLogs();
    rerender((n) => n + 1);
    toast.success(t('settings.debugTools.verboseLogsDisabled'));
  };
  return (
    <>
      <SettingRow
        label={t('settings.debugTools.verboseLogs')}
        description={t('settings.debugTools.verboseLogsDescription')}
        control={
          <AppButton variant="secondary" onClick={allOff}>
            {t('settings.debugTools.disableAllVerbose')}
          </AppButton>
        }
      />
      {VERBOSE_LOG_AREAS.map((area) => {
        const label = t(`settings.debugTools.verbose.${area}.label`);
        return (
          <SettingRow
            key={area}
            label={label}
            description={`${t(`settings.debugTools.verbose.${area}.description`)}（${verboseFlagKey(area)}）`}
            control={<AppSwitch aria-label={label} checked={isVerboseLogEnabled(area)} onCheckedChange={(on) => toggle(area, on)} />}
          />
        );
      })}
      <SettingRow label={t('settings.debugTools.nativeVerbose')} description={t('settings.debugTools.nativeVerboseDescription')} />
    </>
  );
}

function LanguageSimulation() {
  const simulated = useDebugTools((state) => state.simulatedLanguages);
  const [text, setText] = useState(simulated?.join(', ') ?? '');
  const onChange = (value: string) => {
    setText(value);
    const languages = parseLanguageList(value);
    useDebugTools.setState({ simulatedLanguages: languages.length > 0 ? languages : null });
  };
  const pair = simulated ? simulatedPair(simulated) : null;
  return (
    <SettingRow
      label="Language simulation"
      description={pair ? `target=${pair.target} alternate=${pair.alternate}` : 'zh-CN, en-US'}
      control={
        <textarea
          className="vl-textarea"
          aria-label="Language simulation"
          rows={2}
          value={text}
          onChange={(event) => onChange(event.target.value)}
        />
      }
    />
  );
}

export function DebugToolsCard() {
  const developerMode = useStoreValue<boolean>('app.developerMode') === true;
  const capsuleDebug = useStoreValue<boolean>('capsule.debugMode') === true;
  const [crash, setCrash] = useState(false);

  const write = (key: string, value: boolean) =>
    storeSet(key, value).catch((error: unknown) => {
      console.error(`[debug-tools] failed to store ${key}`, error);
      toast.error('写入设置失败');
    });

  const raiseRenderError = () => {
    toast.warning('1.2 秒后触发渲染错误', { duration: RENDER_ERROR_DELAY_MS });
    setTimeout(() => setCrash(true), RENDER_ERROR_DELAY_MS);
  };

  return (
    <SettingsCard title="调试工具" data-testid="debug-tools-card">
      {crash && <Thrower />}
      <SettingRow
        label="Developer mode"
        description="app.developerMode"
        control={<AppSwitch aria-label="Developer mode" checked={developerMode} onCheckedChange={(on) => void write('app.developerMode', on)} />}
      />
      <SettingRow
        label="Capsule debug overlay"
        description="capsule.debugMode"
        control={<AppSwitch aria-label="Capsule debug overlay" checked={capsuleDebug} onCheckedChange={(on) => void write('capsule.debugMode', on)} />}
      />
      <SettingsDivider />
      <VerboseSwitches />
      <SettingsDivider />
      <LanguageSimulation />
      <SettingsDivider />
      <SettingRow
        label="Render error"
        description="触发页面渲染错误，检查错误页"
        control={
          <AppButton variant="destructive" onClick={raiseRenderError}>
            触发
          </AppButton>
        }
      />
    </SettingsCard>
  );
}
