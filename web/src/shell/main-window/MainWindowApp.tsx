// The main window: title bar, navigation, the chosen section, and the setup
// wizard in their place while it is due.
import { useLayoutEffect, useRef } from 'react';
import { PageHeader } from '../components';
import { useLocalValue } from '../bridge/store';
import { useAppTranslation } from '../i18n';
import { AppToaster } from '../notify';
import { ProductSurface, ThemeProvider } from '../theme';
import { ConfirmDialog } from './ConfirmDialog';
import { useMainWindowIntegrations, type SectionPageProps, type SetupWizardOutcome } from './integrations';
import { useLoadingProgress } from './loading-store';
import { MainNav, useNavWidth } from './MainNav';
import { MainTitleBar } from './MainTitleBar';
import { ScreenshotPermissionGuide } from './screenshot-permission';
import { SECTION_LABEL_KEYS, type SectionId, type SettingsTab } from './sections';
import { SettingsSection } from './SettingsSection';
import {
  cancelPendingSwitch,
  clearLanguageHighlight,
  confirmPendingSwitch,
  openSetupWizard,
  setExtensionsUnsaved,
  setSectionTab,
  switchSection,
  useShellStore,
} from './shell-store';
import { useLayoutVariables, useMigrationHealthNotice, useNavigationRequests, useScreenViews, useStartupEffects } from './shell-effects';

function LoadingBar() {
  const { percent, visible } = useLoadingProgress();
  return (
    <div className="vl-loading-bar" data-visible={visible || undefined} aria-hidden>
      <div className="vl-loading-bar__fill" style={{ width: `${percent}%` }} />
    </div>
  );
}

function UnavailableSection({ section }: { section: SectionId }) {
  const { t } = useAppTranslation();
  return (
    <div className="vl-section">
      <PageHeader title={t(SECTION_LABEL_KEYS[section])} />
      <p className="vl-muted">{t('mainPanel.sectionUnavailable')}</p>
    </div>
  );
}

function SectionPage({ section, hidden }: { section: SectionId; hidden?: boolean }) {
  const Page = useMainWindowIntegrations((state) => state.pages[section]);
  const tabs = useShellStore((state) => state.tabs);
  const meta = useShellStore((state) => state.meta);
  const requestSerial = useShellStore((state) => state.metaSerial);
  const tab = section === 'translation' || section === 'ocr' ? tabs[section] : null;
  const props: SectionPageProps = {
    tab,
    onTabChange: (next) => (section === 'translation' || section === 'ocr') && setSectionTab(section, next),
    meta: meta as Record<string, unknown> | null,
    requestSerial,
    onUnsavedChange: section === 'extensions' ? setExtensionsUnsaved : undefined,
  };
  return (
    <div className="vl-section-host" hidden={hidden} data-section-page={section}>
      {Page ? <Page {...props} /> : <UnavailableSection section={section} />}
    </div>
  );
}

function Content() {
  const section = useShellStore((state) => state.section);
  const direction = useShellStore((state) => state.direction);
  const settingsTab = useShellStore((state) => state.tabs.settings);
  const highlightLanguage = useShellStore((state) => state.highlightLanguage);
  const workflowsVisited = useShellStore((state) => state.workflowsVisited);
  const slideClass = direction === 'up' ? 'vl-slide-from-below' : 'vl-slide-from-above';
  // Each section opens at its top, not at the scroll position the previous one left.
  const main = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [section]);

  return (
    <main className="vl-content" ref={main}>
      <LoadingBar />
      {section !== 'workflows' && (
        <div key={section} className={`vl-content__slide ${slideClass}`}>
          {section === 'settings' ? (
            <SettingsSection
              tab={settingsTab}
              onTabChange={(tab: SettingsTab) => setSectionTab('settings', tab)}
              highlightLanguage={highlightLanguage}
              onHighlightDone={clearLanguageHighlight}
              onOpenSetupWizard={openSetupWizard}
            />
          ) : (
            <SectionPage section={section} />
          )}
        </div>
      )}
      {workflowsVisited && (
        <div className={section === 'workflows' ? `vl-content__slide ${slideClass}` : undefined} hidden={section !== 'workflows'}>
          <SectionPage section="workflows" />
        </div>
      )}
    </main>
  );
}

function useSetupWizardDue(): 'required' | 'reconfigure' | null {
  const completedAt = useLocalValue('local.onboarding.setup.completedAt');
  const dismissedAt = useLocalValue('local.onboarding.setup.dismissedAt');
  const reconfigure = useShellStore((state) => state.wizardMode);
  const completionShown = useShellStore((state) => state.wizardCompletionShown);
  const putOffForRun = useShellStore((state) => state.wizardPutOffForRun);
  const required = (completedAt === null || completedAt === undefined) && (dismissedAt === null || dismissedAt === undefined);
  if (reconfigure) return 'reconfigure';
  if ((required && !putOffForRun) || completionShown) return 'required';
  return null;
}

function SetupWizardHost({ mode }: { mode: 'required' | 'reconfigure' }) {
  const SetupWizard = useMainWindowIntegrations((state) => state.SetupWizard)!;
  const finish = (outcome?: SetupWizardOutcome) => {
    const putOff = outcome?.saved === false;
    useShellStore.setState((state) => ({ wizardMode: null, wizardCompletionShown: false, wizardPutOffForRun: state.wizardPutOffForRun || putOff }));
    if (mode === 'reconfigure') switchSection('settings', 'preferences');
    else switchSection('services');
  };
  return (
    <SetupWizard
      mode={mode}
      onCompleted={finish}
      onDismissed={finish}
      onExit={mode === 'reconfigure' ? () => finish() : undefined}
      onCompletionScreenChange={(shown) => useShellStore.setState({ wizardCompletionShown: shown })}
    />
  );
}

function UnsavedChangesDialog() {
  const { t } = useAppTranslation();
  const pending = useShellStore((state) => state.pendingSwitch);
  return (
    <ConfirmDialog
      open={pending !== null}
      title={t('extensions.unsavedChangesTitle')}
      description={t('extensions.unsavedChangesDescription')}
      confirmLabel={t('extensions.unsavedChangesDiscard')}
      destructive
      onConfirm={confirmPendingSwitch}
      onCancel={cancelPendingSwitch}
    />
  );
}

function Overlays() {
  const overlays = useMainWindowIntegrations((state) => state.overlays);
  return (
    <>
      {Object.entries(overlays).map(([name, Overlay]) => (
        <Overlay key={name} />
      ))}
    </>
  );
}

function MainShell() {
  const section = useShellStore((state) => state.section);
  const [navWidth, setDraggedWidth] = useNavWidth();
  const hasWizard = useMainWindowIntegrations((state) => state.SetupWizard !== undefined);
  const wizardMode = useSetupWizardDue();
  useNavigationRequests();
  useScreenViews();
  useLayoutVariables(navWidth);
  useMigrationHealthNotice();
  useStartupEffects();

  const showWizard = hasWizard && wizardMode !== null;
  return (
    <ProductSurface titleBar={<MainTitleBar />} contentClassName="vl-main">
      {showWizard ? (
        <SetupWizardHost mode={wizardMode} />
      ) : (
        <div className="vl-main__body">
          <MainNav active={section} width={navWidth} onSelect={(next) => switchSection(next)} onResize={setDraggedWidth} />
          <Content />
        </div>
      )}
      <UnsavedChangesDialog />
      <ScreenshotPermissionGuide />
      <Overlays />
      <AppToaster swipeDirections={[]} />
    </ProductSurface>
  );
}

/** The main window's page (route "/"). */
export function MainWindowApp() {
  return (
    <ThemeProvider>
      <MainShell />
    </ThemeProvider>
  );
}
