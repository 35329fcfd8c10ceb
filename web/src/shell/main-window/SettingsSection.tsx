// The settings section: the preferences and storage tabs.
import { Settings } from 'lucide-react';
import { AppTabs, PageHeader } from '../components';
import { useAppTranslation } from '../i18n';
import { PreferencesTab } from './PreferencesTab';
import type { SettingsTab } from './sections';
import { StorageTab } from './StorageTab';

export interface SettingsSectionProps {
  tab: SettingsTab;
  onTabChange: (tab: SettingsTab) => void;
  highlightLanguage: boolean;
  onHighlightDone: () => void;
  onOpenSetupWizard: () => void;
}

export function SettingsSection({ tab, onTabChange, highlightLanguage, onHighlightDone, onOpenSetupWizard }: SettingsSectionProps) {
  const { t } = useAppTranslation();
  return (
    <div className="vl-section">
      <PageHeader title={t('settings.title')} icon={<Settings size={18} />} />
      <AppTabs<SettingsTab>
        layoutId="settings-tabs"
        tabs={[
          { key: 'preferences', label: t('settings.tabs.preferences') },
          { key: 'storage', label: t('settings.tabs.storage') },
        ]}
        active={tab}
        onChange={onTabChange}
      />
      <div className="vl-section__body">
        {tab === 'preferences' ? (
          <PreferencesTab highlightLanguage={highlightLanguage} onHighlightDone={onHighlightDone} onOpenSetupWizard={onOpenSetupWizard} />
        ) : (
          <StorageTab />
        )}
      </div>
    </div>
  );
}
