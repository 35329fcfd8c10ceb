// Shown after Finish: the brand, the community links and the way into the program.
import { ExternalLink } from 'lucide-react';
import { AppButton } from '../components';
import { useAppTranslation } from '../i18n';
import { toast } from '../notify';
import { COMMUNITY_ENTRIES } from '../updater/AboutPage';
import type { SetupWizardServices } from './services';

export function CompletionScreen({ services, onStart }: { services: SetupWizardServices; onStart: () => void }) {
  const { t } = useAppTranslation();
  const settings = services.releaseSettings();
  const links = COMMUNITY_ENTRIES.filter((entry) => entry.surfaces.includes('completion') && entry.kind === 'link' && entry.target);
  const open = (url: string) =>
    services.openUrl(url).catch((error: unknown) => {
      console.error('[onboarding] failed to open completion link:', error);
      toast.error(t('onboarding.setup.openCompletionLinkFailed'));
    });
  return (
    <div className="vl-wizard-completion" data-testid="wizard-completion">
      <img src="/brand-mark-light.png" alt="" width={64} height={64} />
      <h1>{t('brandIdentity.displayName')}</h1>
      <p className="vl-muted">{t('brandIdentity.shortSlogan')}</p>
      <section className="vl-wizard-completion__help">
        <h2>{t('onboarding.setup.completionHelpTitle')}</h2>
        <p className="vl-muted">{t('onboarding.setup.completionHelpDescription')}</p>
        <div className="vl-wizard-completion__links">
          {links.map((entry) => (
            <AppButton key={entry.id} variant="secondary" onClick={() => void open(entry.target!(settings))}>
              <ExternalLink size={14} aria-hidden /> {entry.labelKey ? t(entry.labelKey) : entry.label}
            </AppButton>
          ))}
        </div>
      </section>
      <AppButton onClick={onStart}>{t('onboarding.setup.completionStartUsing')}</AppButton>
    </div>
  );
}
