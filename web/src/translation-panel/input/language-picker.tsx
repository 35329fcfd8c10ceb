// The language chooser used outside the panel (OCR window, history filters,
// settings pages, service forms): a pill or select-style trigger with the
// searchable language list, recording usage and a recent list when asked.
import { useEffect, useId, useState } from 'react';
import { useAppTranslation } from '../../shell/i18n';
import { localGet, localSet } from '../../shell/store';
import type { CatalogLanguage } from '../../shell/settings/languages';
import { reportInteraction } from '../placement/signals';
import { buildLanguageSections, languageLabel, recordChoice, type LanguageOption } from './language-sections';
import { LanguageSelector } from './LanguageSelector';

export interface LanguagePickerProps {
  value: string | null;
  onChange: (code: string | null) => void;
  showNullOption?: boolean;
  nullLabel?: string;
  detectedLabel?: string;
  isDetecting?: boolean;
  detectedByLabel?: string;
  recentKey?: string;
  variant?: 'pill' | 'select';
  size?: 'sm' | 'md';
  languages?: readonly CatalogLanguage[];
  autoOpen?: boolean;
  smartFollowInteractionToken?: string;
}

export function LanguagePicker({
  value,
  onChange,
  showNullOption,
  nullLabel,
  detectedLabel,
  isDetecting,
  detectedByLabel,
  recentKey,
  variant = 'pill',
  smartFollowInteractionToken,
}: LanguagePickerProps) {
  const { t, i18n } = useAppTranslation();
  const instance = useId();
  const [recent, setRecent] = useState<string[]>(() => (recentKey ? (localGet<string[]>(recentKey) ?? []) : []));
  const usage = localGet<Record<string, number>>('local.translation.langUsage') ?? {};
  const token = smartFollowInteractionToken ? `${smartFollowInteractionToken}:${instance}` : null;
  useEffect(() => () => void (token && reportInteraction('pointer', false, token)), [token]);

  const autoOption: LanguageOption | undefined = showNullOption
    ? { value: 'auto', label: nullLabel ?? t('translation.auto'), ...(detectedByLabel ? { subLabel: detectedByLabel } : {}), keywords: ['auto'] }
    : undefined;
  const label = value === null ? (detectedLabel ?? nullLabel ?? t('translation.auto')) : languageLabel(value);
  const choose = (code: string) => {
    if (code === 'auto') return onChange(null);
    const next = recordChoice(usage, recent, code);
    void localSet('local.translation.langUsage', next.usage).catch(() => {});
    if (recentKey) {
      setRecent(next.recent);
      void localSet(recentKey, next.recent).catch(() => {});
    }
    onChange(code);
  };
  return (
    <div className={`vl-language-picker vl-language-picker--${variant}`} style={variant === 'select' ? { width: '9rem' } : undefined}>
      <LanguageSelector
        label={label}
        ariaLabel={label}
        value={value}
        sections={buildLanguageSections({ usage, recent, uiLanguage: i18n.language ?? 'en', autoOption })}
        detecting={isDetecting && value === null}
        detected={value === null && !isDetecting && !!detectedLabel}
        onChange={choose}
        onOpenChange={(open) => token && reportInteraction('pointer', open, token)}
        floating
      />
    </div>
  );
}
