// The first-run setup wizard, installed into the main window's wizard slot.
import type { SetupWizardProps } from '../main-window/integrations';
import { registerMainWindowIntegrations } from '../main-window/integrations';
import type { SetupWizardServices } from './services';
import { SetupWizard } from './SetupWizard';

export { SetupWizard } from './SetupWizard';
export type { SetupWizardServices, WizardShortcutService, ExecutableInfo, CursorScope } from './services';
export * from './progress';
export { practiceTexts, contactLanguage } from './demo-content';

/** Fills the main window's wizard slot with the wizard on these services. */
export function installSetupWizard(services: SetupWizardServices): void {
  function InstalledSetupWizard(props: SetupWizardProps) {
    return <SetupWizard {...props} services={services} />;
  }
  registerMainWindowIntegrations({ SetupWizard: InstalledSetupWizard });
}
