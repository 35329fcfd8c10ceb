// Application updates in the main window: the update policy on the host's
// check, the start-up notice, the two schedulers, the update dialog and the
// about page.
import { invoke } from '../../host';
import { relaunch } from '../../host/process';
import { directUpdaterCheck } from '../../host/updater';
import { provideCommandServices } from '../../command-bus/registrations/services';
import { releaseSettings } from '../build-settings';
import { openExternalUrl } from '../external-url';
import { i18n, useAppTranslation } from '../i18n';
import { registerMainWindowIntegrations } from '../main-window/integrations';
import { toast } from '../notify';
import { localGet, localSet, localSubscribe } from '../store';
import { AboutPage } from './AboutPage';
import { changelogUrl } from './changelog';
import { useUpdaterPage } from './page-store';
import { UpdateDialog } from './UpdateDialog';
import { createUpdater, updaterEnvironment, type UpdateDecision, type Updater } from './update-policy';

export * from './update-policy';
export * from './policy';
export * from './progress';
export { changelogUrl } from './changelog';
export { useUpdaterPage } from './page-store';
export { UpdateDialog } from './UpdateDialog';
export { AboutPage, COMMUNITY_ENTRIES } from './AboutPage';

export const UPDATED_NOTICE_MS = 6_000;

const settings = releaseSettings();
const openUrl = (url: string) => openExternalUrl(url);
const currentChangelogUrl = () => changelogUrl(settings, i18n.isInitialized ? i18n.language : 'en');

let updater: Updater | null = null;
export function appUpdater(): Updater {
  updater ??= createUpdater({
    environment: updaterEnvironment('direct', 'linux'),
    settings,
    directCheck: directUpdaterCheck,
    appVersion: () => invoke<string>('plugin:app|version'),
    localGet,
    localSet,
    fetch: (url, init) => window.fetch(url, init),
    relaunch,
  });
  return updater;
}

/** "Updated to …" once after an update; a first run only remembers the version. */
export async function showVersionNotice(): Promise<void> {
  try {
    const version = await invoke<string>('plugin:app|version');
    useUpdaterPage.setState({ currentVersion: version });
    const lastSeen = localGet('local.updater.lastSeenVersion');
    if (typeof lastSeen === 'string' && lastSeen !== '' && lastSeen !== version) {
      toast.success(i18n.t('updater.updatedTo', { version }), {
        duration: UPDATED_NOTICE_MS,
        action: { label: i18n.t('about.changelog'), onClick: () => void openUrl(currentChangelogUrl()).catch(() => undefined) },
      });
    }
    await localSet('local.updater.lastSeenVersion', version);
  } catch (error) {
    console.warn('[updater] post-update check failed:', error);
  }
}

/** What automatic and heartbeat decisions show. */
export function handleScheduledDecision(decision: UpdateDecision, showMainWindow: () => Promise<unknown>): void {
  const u = appUpdater();
  if (!u.isCurrentTrack(decision)) return;
  if (decision.status === 'available' || decision.status === 'required' || decision.status === 'blocked') {
    const previous = useUpdaterPage.getState().seeded?.trigger ?? -1;
    useUpdaterPage.setState({ seeded: { trigger: previous + 1, decision } });
    void showMainWindow().catch(() => undefined);
  } else if (decision.status === 'error' && decision.degraded && !useUpdaterPage.getState().degradedShown) {
    useUpdaterPage.setState({ degradedShown: true });
    u.markDegradedToastShown();
    toast.error(i18n.t('updater.degradedAutoCheckFailed'));
  }
}

/** Starts both schedulers; they start again when the stored track changes. */
export function startUpdateSchedulers(): () => void {
  const u = appUpdater();
  if (!u.environment.updaterAvailable) return () => {};
  const isDialogActive = () => useUpdaterPage.getState().dialogOpen;
  const onResult = (decision: UpdateDecision) => handleScheduledDecision(decision, () => invoke('show_main_window'));
  let stops: Array<() => void> = [];
  const start = () => {
    stops.forEach((stop) => stop());
    stops = [u.startAutoUpdateCheck(onResult, { isDialogActive }), u.startUpdatePolicyHeartbeat(onResult, { isDialogActive })];
  };
  start();
  const unsubscribe = localSubscribe('local.updater.track', start);
  return () => {
    unsubscribe();
    stops.forEach((stop) => stop());
  };
}

export function startManualCheck(): void {
  const u = appUpdater();
  const state = useUpdaterPage.getState();
  if (!u.environment.showUpdaterUI || !u.environment.updaterAvailable || state.manualCheckRunning) return;
  useUpdaterPage.setState({ manualCheckRunning: true, checkTrigger: state.checkTrigger + 1 });
}

function onManualResult(decision: UpdateDecision): void {
  useUpdaterPage.setState({ manualCheckRunning: false });
  if (!appUpdater().isCurrentTrack(decision)) return;
  if (decision.status === 'up-to-date') toast.success(i18n.t('updater.upToDate'));
  else if (decision.status === 'error') {
    toast.error(decision.error ? i18n.t('updater.checkFailedBecause', { reason: decision.error }) : i18n.t('updater.checkFailed'));
  }
}

function HostUpdateDialog() {
  useAppTranslation();
  const page = useUpdaterPage();
  return (
    <UpdateDialog
      updater={appUpdater()}
      checkTrigger={page.checkTrigger}
      seededDecision={page.seeded}
      onResult={onManualResult}
      onOpenChange={(open) => useUpdaterPage.setState({ dialogOpen: open })}
      currentVersion={page.currentVersion}
      openUrl={openUrl}
      changelogUrl={currentChangelogUrl}
      downloadPageUrl={settings.pages.download}
    />
  );
}

function HostAboutPage() {
  const env = appUpdater().environment;
  return (
    <AboutPage
      settings={settings}
      showUpdaterUI={env.showUpdaterUI}
      updaterAvailable={env.updaterAvailable}
      onCheck={startManualCheck}
      openUrl={openUrl}
      changelogUrl={currentChangelogUrl}
    />
  );
}

/** Fills the main window's update parts and the `updater` command service. */
export function installUpdater(): void {
  const u = appUpdater();
  registerMainWindowIntegrations({
    pages: { about: HostAboutPage },
    overlays: u.environment.updaterAvailable ? { updater: HostUpdateDialog } : {},
    startupEffects: [() => void showVersionNotice(), startUpdateSchedulers],
  });
  provideCommandServices({ updater: { status: () => u.getUpdaterStatus() } });
}
