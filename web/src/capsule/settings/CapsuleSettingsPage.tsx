// The main window's capsule page: when the capsule shows, how it behaves,
// where it goes and how it looks, and the applications it ignores.
import { useState, type ReactElement } from 'react';

import { AppSwitch, AppTabs, NumberField, ProcessPicker, SettingRow, SettingsCard, useAppTranslation } from '../../shell/components';
import { useStoreValue } from '../../shell/store/settings-store';
import { resolveConfig, type CapsuleConfig } from '../config';
import { CapsuleLayoutEditor } from './CapsuleLayoutEditor';
import { CapsulePreview, useResolvedCapsuleTheme } from './CapsulePreview';
import { capsuleOffsetLimits, opacityOfSlider, POINTER_AWAY_MAX_MS, POINTER_AWAY_MIN_MS, sliderOfOpacity, updateCapsuleConfig } from './update-config';
import './capsule-settings.css';

type BoolKey = 'mouseDoubleClickEnabled' | 'dragSelectEnabled' | 'mouseTripleClickEnabled' | 'shiftClickSelectEnabled' | 'longPressEnabled';

const MOUSE_TRIGGERS: Array<[BoolKey, string, string]> = [
  ['mouseDoubleClickEnabled', 'doubleClick', 'Double-click'],
  ['dragSelectEnabled', 'dragSelect', 'Drag to select'],
  ['mouseTripleClickEnabled', 'tripleClick', 'Triple-click paragraph'],
  ['shiftClickSelectEnabled', 'shiftClick', 'Shift-click selection'],
  ['longPressEnabled', 'longPress', 'Hold left mouse button'],
];
const KEY_TRIGGERS: Array<[keyof CapsuleConfig['presetTriggers'], string]> = [
  ['ctrlC', 'Ctrl+C'],
  ['ctrlX', 'Ctrl+X'],
  ['ctrlA', 'Ctrl+A'],
];
const POSITIONS: Array<[CapsuleConfig['position'], string, string]> = [
  ['below', 'below', 'Below cursor'],
  ['above', 'above', 'Above cursor'],
  ['left', 'left', 'Left of cursor'],
  ['right', 'right', 'Right of cursor'],
  ['fixed-bottom', 'fixedBottom', 'Screen bottom center'],
];
const THEMES: Array<[CapsuleConfig['capsuleTheme'], string, string]> = [
  ['follow-app', 'followApp', 'Follow App'],
  ['invert-app', 'invertApp', 'Invert App'],
  ['light', 'light', 'Light'],
  ['dark', 'dark', 'Dark'],
  ['system', 'system', 'System'],
];
const SIZES: Array<[CapsuleConfig['capsuleSizePreset'], string, string]> = [
  ['small', 'small', 'Small'],
  ['default', 'default', 'Default'],
  ['large', 'large', 'Large'],
];

export function CapsuleSettingsPage(): ReactElement {
  const { t } = useAppTranslation();
  const config = resolveConfig(useStoreValue('capsule.config'));
  const [tab, setTab] = useState<'layout' | 'settings' | 'filter'>('layout');
  const offsetLimits = capsuleOffsetLimits();
  const theme = useResolvedCapsuleTheme(config);
  const storedOpacity = config.capsuleOpacityByTheme[theme];
  const [opacityPreview, setOpacityPreview] = useState<number | null>(null);
  const shownOpacity = opacityPreview ?? storedOpacity;
  const commitOpacity = () => {
    if (opacityPreview === null) return;
    updateCapsuleConfig({ capsuleOpacityByTheme: { ...config.capsuleOpacityByTheme, [theme]: opacityPreview } })
      .catch((error) => console.error('[capsule-settings] save failed:', error))
      .finally(() => setOpacityPreview(null));
  };
  const k = (key: string, fallback: string) => t(`capsuleSettings.${key}`, { defaultValue: fallback });
  const save = (change: Partial<CapsuleConfig>) => void updateCapsuleConfig(change).catch((error) => console.error('[capsule-settings] save failed:', error));
  const select = <T extends string>(value: T, options: Array<[T, string, string]>, group: string, onChange: (v: T) => void, testId: string) => (
    <select data-testid={testId} value={value} onChange={(e) => onChange(e.target.value as T)}>
      {options.map(([v, key, fallback]) => (
        <option key={v} value={v}>
          {k(`${group}.${key}`, fallback)}
        </option>
      ))}
    </select>
  );
  return (
    <div className="capsule-settings-page" data-page="capsule-settings">
      <SettingRow
        label={k('enabled', 'Enable Velnor Capsule')}
        control={<AppSwitch checked={config.enabled} onCheckedChange={(enabled) => save({ enabled })} aria-label={k('enabled', 'Enable Velnor Capsule')} />}
      />
      <div style={config.enabled ? undefined : { opacity: 0.5, pointerEvents: 'none' }} aria-disabled={!config.enabled} inert={!config.enabled || undefined}>
        <CapsulePreview
          config={config}
          opacity={shownOpacity}
          quickMenus={
            <>
              {select(config.position, POSITIONS, 'position', (position) => save({ position }), 'capsule-preview-position')}
              {select(config.capsuleTheme, THEMES, 'theme', (capsuleTheme) => save({ capsuleTheme }), 'capsule-preview-theme')}
              {select(config.capsuleSizePreset, SIZES, 'size', (capsuleSizePreset) => save({ capsuleSizePreset }), 'capsule-preview-size')}
            </>
          }
        />
        <AppTabs
          active={tab}
          onChange={setTab}
          tabs={[
            { key: 'layout', label: k('tabs.executables', 'Layout') },
            { key: 'settings', label: t('common.action.settings', { defaultValue: 'Settings' }) },
            { key: 'filter', label: k('tabs.filter', 'Filter') },
          ]}
        />
        {tab === 'layout' ? (
          <CapsuleLayoutEditor />
        ) : tab === 'settings' ? (
          <>
            <SettingsCard title={k('trigger.title', 'When to show')}>
              <SettingRow label={k('trigger.mouse', 'Mouse Controls')} />
              {MOUSE_TRIGGERS.map(([key, textKey, fallback]) => (
                <SettingRow key={key} label={k(`trigger.${textKey}`, fallback)} control={<AppSwitch checked={config[key]} onCheckedChange={(on) => save({ [key]: on })} />} />
              ))}
              <SettingRow label={k('trigger.keyboard', 'Keyboard shortcuts')} />
              {KEY_TRIGGERS.map(([key, label]) => (
                <SettingRow
                  key={key}
                  label={label}
                  control={<AppSwitch checked={config.presetTriggers[key]} onCheckedChange={(on) => save({ presetTriggers: { ...config.presetTriggers, [key]: on } })} />}
                />
              ))}
            </SettingsCard>
            <SettingsCard title={k('behavior.title', 'Behavior')}>
              <SettingRow
                label={k('behavior.pointerAwayDelay', 'Pointer-away hide delay (ms)')}
                control={
                  <NumberField
                    data-testid="capsule-pointer-away-delay"
                    label={k('behavior.pointerAwayDelay', 'Pointer-away hide delay (ms)')}
                    min={POINTER_AWAY_MIN_MS}
                    max={POINTER_AWAY_MAX_MS}
                    value={config.pointerAwayDismissDelay}
                    onCommit={(pointerAwayDismissDelay) => save({ pointerAwayDismissDelay })}
                  />
                }
              />
              <SettingRow
                label={k('behavior.afterExecution', 'After Execution')}
                control={select(
                  config.afterExecutionMode,
                  [
                    ['dismiss', 'dismiss', 'Dismiss capsule'],
                    ['keep-open', 'keepOpen', 'Keep capsule open'],
                  ],
                  'behavior',
                  (afterExecutionMode) => save({ afterExecutionMode }),
                  'capsule-after-execution',
                )}
              />
            </SettingsCard>
            <SettingsCard title={k('position.title', 'Position')}>
              <SettingRow label={k('position.direction', 'Popup direction')} control={select(config.position, POSITIONS, 'position', (position) => save({ position }), 'capsule-position')} />
              {(['positionOffsetX', 'positionOffsetY'] as const).map((key) => (
                <SettingRow
                  key={key}
                  label={key === 'positionOffsetX' ? k('position.offsetX', 'Horizontal offset (px)') : k('position.offsetY', 'Vertical offset (px)')}
                  control={
                    <NumberField
                      data-testid={`capsule-${key}`}
                      label={key === 'positionOffsetX' ? k('position.offsetX', 'Horizontal offset (px)') : k('position.offsetY', 'Vertical offset (px)')}
                      min={-offsetLimits[key]}
                      max={offsetLimits[key]}
                      value={config[key]}
                      onCommit={(value) => save({ [key]: value })}
                    />
                  }
                />
              ))}
            </SettingsCard>
            <SettingsCard title={k('theme.title', 'Velnor Capsule Theme')}>
              <SettingRow label={k('theme.mode', 'Theme Mode')} control={select(config.capsuleTheme, THEMES, 'theme', (capsuleTheme) => save({ capsuleTheme }), 'capsule-theme')} />
              <SettingRow label={k('theme.size', 'Size')} control={select(config.capsuleSizePreset, SIZES, 'size', (capsuleSizePreset) => save({ capsuleSizePreset }), 'capsule-size')} />
              <SettingRow
                label={k('theme.transparency', 'Transparency')}
                control={
                  <span style={{ display: 'inline-flex', gap: 8, alignItems: 'center' }}>
                    <input
                      type="range"
                      data-testid="capsule-transparency"
                      aria-label={k('theme.transparency', 'Transparency')}
                      min={0}
                      max={70}
                      step={5}
                      value={sliderOfOpacity(shownOpacity)}
                      onChange={(e) => setOpacityPreview(opacityOfSlider(Number(e.target.value)))}
                      onPointerUp={commitOpacity}
                      onKeyUp={commitOpacity}
                      onBlur={commitOpacity}
                    />
                    <span>{`${sliderOfOpacity(shownOpacity)}%`}</span>
                  </span>
                }
              />
            </SettingsCard>
          </>
        ) : (
          <>
            <SettingsCard title={k('filter.blacklist', 'Blacklist')} description={k('filter.blacklistHint', "Apps in the blacklist won't trigger the capsule")}>
              <ProcessPicker tags={config.blacklist} onChange={(blacklist) => save({ blacklist })} />
            </SettingsCard>
            <SettingsCard title={k('filter.whitelist', 'Whitelist')} description={k('filter.whitelistHint', 'Only apps in the whitelist will trigger the capsule')}>
              <ProcessPicker tags={config.whitelist} onChange={(whitelist) => save({ whitelist })} />
            </SettingsCard>
          </>
        )}
      </div>
    </div>
  );
}
