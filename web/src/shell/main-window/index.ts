// The main window: its shell, settings pages, and the ways other areas reach it.
export { MainWindowApp } from './MainWindowApp';
export {
  registerMainWindowIntegrations,
  registerSectionPage,
  useMainWindowIntegrations,
  type MainWindowIntegrations,
  type SectionPageProps,
  type SetupWizardProps,
  type SetupWizardMode,
  type SetupWizardOutcome,
  type AccountStatus,
  type HistoryUsageCapability,
  type ServiceStorageUsage,
  type StorageSources,
  type AnalyticsHooks,
} from './integrations';
export {
  requestNavigation,
  openLanguageSettings,
  useNavigationRequest,
  useHistoryVersion,
  useLibraryVersion,
  bumpHistoryVersion,
  bumpLibraryVersion,
  type NavigationMeta,
  type ExtensionInstallRequest,
} from './navigation-store';
export { beginLoading } from './loading-store';
export { NAV_GROUPS, SECTION_ORDER, screenViewOf, type SectionId } from './sections';
export { registerBrandMarkClick, useDebugTools, DEBUG_UNLOCK_CLICKS } from './debug-tools';
export { requestScreenshotPermissionGuide, SCREENSHOT_PERMISSION_EVENT } from './screenshot-permission';
