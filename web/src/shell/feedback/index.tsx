// The feedback area of the main window: the dialog, its entry points and the
// report upload over the host's HTTP client.
import { fetch as hostFetch, invoke } from '../../host';
import { publicApiUrl } from '../build-settings';
import { i18n } from '../i18n';
import { registerMainWindowIntegrations } from '../main-window/integrations';
import { localGet, localSet } from '../store';
import { FeedbackDialog } from './FeedbackDialog';
import { openFeedbackDialog } from './feedback-store';
import { submitUserReport, type UserReportDeps, type UserReportInput } from './user-report-service';

export { openFeedbackDialog, closeFeedbackDialog, useFeedbackDialogStore } from './feedback-store';
export { FeedbackDialog } from './FeedbackDialog';
export * from './limits';
export * from './user-report-service';

export function hostUserReportDeps(): UserReportDeps {
  return {
    invoke: (cmd, args) => invoke(cmd, args ?? {}),
    fetch: (url, init) => hostFetch(url, init),
    appVersion: () => invoke<string>('plugin:app|version'),
    apiBaseUrl: publicApiUrl,
    locale: () => (i18n.isInitialized ? i18n.language : null),
    localGet,
    localSet,
  };
}

function HostFeedbackDialog() {
  return <FeedbackDialog submit={(input: UserReportInput) => submitUserReport(input, hostUserReportDeps())} />;
}

/** Fills the main window's feedback slot. */
export function installFeedback(): void {
  registerMainWindowIntegrations({ openFeedbackDialog, overlays: { feedback: HostFeedbackDialog } });
}
