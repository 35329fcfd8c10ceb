// The about page: version, manual update check, changelog and community links.
import { ExternalLink, Loader2, MessageSquare, RefreshCw } from 'lucide-react';
import { AppButton, IconButton } from '../components';
import { SettingRow, SettingsCard, SettingsDivider } from '../components/settings-layout';
import { useAppTranslation } from '../i18n';
import { toast } from '../notify';
import { registerBrandMarkClick } from '../main-window/debug-tools';
import { useMainWindowIntegrations } from '../main-window/integrations';
import type { ReleaseSettings } from '../build-settings';
import { useUpdaterPage } from './page-store';

export interface CommunityEntry {
  id: 'website' | 'github' | 'feedback' | 'telegram' | 'x' | 'discord';
  kind: 'link' | 'feedback' | 'coming-soon';
  labelKey?: string;
  label?: string;
  target?: (settings: ReleaseSettings) => string;
  surfaces: Array<'about' | 'completion'>;
}

export const COMMUNITY_ENTRIES: CommunityEntry[] = [
  { id: 'website', kind: 'link', labelKey: 'about.website', target: (s) => s.pages.home, surfaces: ['about', 'completion'] },
  { id: 'github', kind: 'link', labelKey: 'about.github', target: (s) => s.links.github, surfaces: ['about'] },
  { id: 'feedback', kind: 'feedback', labelKey: 'about.feedback', surfaces: ['about'] },
  { id: 'telegram', kind: 'link', label: 'Telegram', target: (s) => s.links.telegram, surfaces: ['about', 'completion'] },
  { id: 'x', kind: 'link', label: 'X', target: (s) => s.links.x, surfaces: ['about', 'completion'] },
  { id: 'discord', kind: 'coming-soon', label: 'Discord', surfaces: ['about'] },
];

export interface AboutPageProps {
  settings: ReleaseSettings;
  showUpdaterUI: boolean;
  updaterAvailable: boolean;
  onCheck: () => void;
  openUrl: (url: string) => Promise<void>;
  changelogUrl: () => string;
}

export function AboutPage({ settings, showUpdaterUI, updaterAvailable, onCheck, openUrl, changelogUrl }: AboutPageProps) {
  const { t } = useAppTranslation();
  const version = useUpdaterPage((state) => state.currentVersion);
  const checking = useUpdaterPage((state) => state.manualCheckRunning);
  const openFeedbackDialog = useMainWindowIntegrations((state) => state.openFeedbackDialog);
  const versionText = version ? `v${version} Beta` : 'v—';

  const openChangelog = () =>
    openUrl(changelogUrl()).catch((error: unknown) => {
      console.error('[updater] failed to open changelog:', error);
      toast.error(t('updater.openChangelogFailed'));
    });

  return (
    <div className="vl-section vl-about">
      <header className="vl-about__header">
        <img src="/brand-mark-light.png" alt="" width={56} height={56} onClick={() => registerBrandMarkClick()} />
        <h1>{t('brandIdentity.displayName')}</h1>
        <span className="vl-muted">{versionText}</span>
        <p className="vl-muted">{t('brandIdentity.shortSlogan')}</p>
      </header>
      <SettingsCard title={t('about.title')}>
        <SettingRow
          label={t('about.version')}
          description={versionText}
          control={
            showUpdaterUI ? (
              <AppButton variant="secondary" disabled={!updaterAvailable || checking} onClick={onCheck}>
                {checking ? (
                  <>
                    <Loader2 size={14} className="vl-spin" aria-hidden /> {t('updater.checking')}
                  </>
                ) : (
                  <>
                    <RefreshCw size={14} aria-hidden /> {t('updater.checkForUpdates')}
                  </>
                )}
              </AppButton>
            ) : null
          }
        />
        <SettingsDivider />
        <SettingRow
          label={t('about.changelog')}
          control={
            <IconButton title={t('updater.fullChangelog')} aria-label={t('updater.fullChangelog')} onClick={() => void openChangelog()}>
              <ExternalLink size={14} />
            </IconButton>
          }
        />
      </SettingsCard>
      <SettingsCard>
        {COMMUNITY_ENTRIES.filter((entry) => entry.surfaces.includes('about')).map((entry) => {
          const label = entry.labelKey ? t(entry.labelKey) : entry.label!;
          let control;
          if (entry.kind === 'coming-soon') control = <span className="vl-muted">{t('common.status.comingSoon')}</span>;
          else if (entry.kind === 'feedback')
            control = (
              <IconButton title={label} aria-label={label} onClick={() => openFeedbackDialog?.('about')}>
                <MessageSquare size={14} />
              </IconButton>
            );
          else
            control = (
              <IconButton title={label} aria-label={label} onClick={() => void openUrl(entry.target!(settings)).catch(() => undefined)}>
                <ExternalLink size={14} />
              </IconButton>
            );
          return <SettingRow key={entry.id} label={label} control={control} />;
        })}
      </SettingsCard>
    </div>
  );
}
