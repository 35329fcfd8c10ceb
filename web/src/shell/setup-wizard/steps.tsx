// The wizard's three steps: language and start, selection and input
// translation with the practice chat, cursor lookup with the paused video.
import { useState } from 'react';
import { SettingRow, SettingsCard, SettingsDivider } from '../components';
import { useAppTranslation } from '../i18n';
import { APP_UI_LANGUAGES, nativeLanguageName, toAppUiLanguage, type AppUiLanguage } from '../i18n';
import { StartCard, ThemeButtons } from '../main-window/PreferencesTab';
import { LANGUAGE_CATALOG } from '../settings/languages';
import type { PracticeTexts } from './demo-content';
import { PracticeChat } from './PracticeChat';
import { PracticeVideo } from './PracticeVideo';
import type { LanguagePair, ShortcutKey } from './progress';
import type { SetupWizardServices } from './services';
import { ShortcutRow } from './ShortcutRow';

export interface LanguageStepProps {
  onInterfaceLanguage: (language: AppUiLanguage) => Promise<void>;
  disabled: boolean;
}

export function LanguageStep({ onInterfaceLanguage, disabled }: LanguageStepProps) {
  const { t, i18n } = useAppTranslation();
  const [choosing, setChoosing] = useState(false);
  const current = toAppUiLanguage(i18n.language);
  const choose = (language: AppUiLanguage) => {
    if (language === current) return;
    setChoosing(true);
    void onInterfaceLanguage(language).finally(() => setChoosing(false));
  };
  return (
    <div className="vl-settings-stack" data-step="language">
      <SettingsCard title={t('settings.appearance.title')}>
        <SettingRow label={t('settings.appearance.theme')} description={t('settings.appearance.themeDescription')} control={<ThemeButtons />} />
        <SettingsDivider />
        <SettingRow
          label={t('settings.appearance.language')}
          description={t('settings.appearance.languageDescription')}
          control={
            <select
              className="vl-native-select"
              aria-label={t('settings.appearance.language')}
              value={current}
              disabled={disabled || choosing}
              onChange={(event) => choose(event.target.value as AppUiLanguage)}
            >
              {APP_UI_LANGUAGES.map((language) => (
                <option key={language} value={language}>
                  {nativeLanguageName(language)}
                </option>
              ))}
            </select>
          }
        />
      </SettingsCard>
      <StartCard />
    </div>
  );
}

function LanguageSelect({ label, value, disabled, onChange }: { label: string; value: string; disabled: boolean; onChange: (code: string) => void }) {
  return (
    <select className="vl-native-select" aria-label={label} value={value} disabled={disabled} onChange={(event) => onChange(event.target.value)}>
      {LANGUAGE_CATALOG.map((language) => (
        <option key={language.code} value={language.code}>
          {language.native}
        </option>
      ))}
    </select>
  );
}

export interface SelectionStepProps {
  pair: LanguagePair;
  bindings: Record<string, string>;
  services: SetupWizardServices;
  texts: PracticeTexts;
  disabled: boolean;
  onTarget: (code: string) => void;
  onAlternate: (code: string) => void;
  onShortcutChanged: (key: ShortcutKey) => void;
  subscribeInputTranslation: (listener: () => void) => () => void;
  onTranslatedSend: () => void;
}

export function SelectionStep(props: SelectionStepProps) {
  const { t } = useAppTranslation();
  const { pair, bindings, services, texts, disabled } = props;
  return (
    <div className="vl-wizard-practice" data-step="selection">
      <div className="vl-settings-stack">
        <SettingsCard title={t('terms.translation')}>
          <SettingRow
            label={t('terms.targetLanguage')}
            control={<LanguageSelect label={t('terms.targetLanguage')} value={pair.target} disabled={disabled} onChange={props.onTarget} />}
          />
          <SettingsDivider />
          <SettingRow
            label={t('onboarding.setup.alternateLanguage')}
            control={<LanguageSelect label={t('onboarding.setup.alternateLanguage')} value={pair.alternate} disabled={disabled} onChange={props.onAlternate} />}
          />
        </SettingsCard>
        <SettingsCard title={t('onboarding.setup.shortcutsTitle')}>
          <ShortcutRow shortcut="selection" bindings={bindings} services={services} disabled={disabled} onChanged={props.onShortcutChanged} />
          <p className="vl-muted vl-wizard-hint">{t('onboarding.setup.practice.selectionHint', { name: texts.contact.name })}</p>
          <SettingsDivider />
          <ShortcutRow shortcut="input" bindings={bindings} services={services} disabled={disabled} onChanged={props.onShortcutChanged} />
          <p className="vl-muted vl-wizard-hint">{t('onboarding.setup.practice.inputHint')}</p>
        </SettingsCard>
      </div>
      {/* A new pair of languages starts a new conversation. */}
      <PracticeChat key={`${texts.contactLanguage}:${texts.preparedMessage}`} texts={texts} subscribeInputTranslation={props.subscribeInputTranslation} onTranslatedSend={props.onTranslatedSend} />
    </div>
  );
}

export interface CursorStepProps {
  bindings: Record<string, string>;
  services: SetupWizardServices;
  texts: PracticeTexts;
  disabled: boolean;
  onShortcutChanged: (key: ShortcutKey) => void;
}

export function CursorStep({ bindings, services, texts, disabled, onShortcutChanged }: CursorStepProps) {
  const { t } = useAppTranslation();
  return (
    <div className="vl-wizard-practice" data-step="cursor">
      <div className="vl-settings-stack">
        <p className="vl-wizard-body">{t('featureCopy.cursorLookup.body')}</p>
        <SettingsCard title={t('onboarding.setup.shortcutsTitle')}>
          <ShortcutRow shortcut="cursor" bindings={bindings} services={services} disabled={disabled} onChanged={onShortcutChanged} />
        </SettingsCard>
      </div>
      <PracticeVideo texts={texts} />
    </div>
  );
}
