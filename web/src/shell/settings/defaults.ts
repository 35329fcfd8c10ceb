// Every settings key (`settings.json`) and local key (`local.json`) with its
// default. The two tables also decide which stored keys a facade accepts.

export const SETTINGS_SCHEMA_VERSION = 1;
export const LOCAL_SCHEMA_VERSION = 1;

/** The host's detector that detects nothing, as a capability reference. */
export const HOST_NO_LANGUAGE_DETECTION_REF =
  'capability-ref:v1:host:' + encodeURIComponent('host:language-detection:none') + ':cap-01jzk7t9e5b9tk3d1z2e3h0001';

function catalogBinding(slotId: string, executableId: string) {
  return {
    id: `${slotId}:catalog-executable:${executableId}`,
    slotId,
    executableRef: { type: 'catalog-executable', executableId },
  };
}

function layoutExecutable(executableId: string) {
  return { id: executableId, type: 'executable', executableId };
}

const DEFAULT_SURFACE_BINDINGS = [
  catalogBinding('builtin.translation/header', 'app:workflow/ocr-run'),
  catalogBinding('builtin.translation/input-executables', 'app:core/copy'),
  catalogBinding('builtin.translation/result-executables', 'app:core/copy'),
];

const DEFAULT_CAPSULE_LAYOUT = [
  layoutExecutable('app:translation/selection-translate'),
  layoutExecutable('app:core/open-in-browser'),
  {
    id: 'default-system',
    type: 'group',
    enabled: true,
    groupRole: 'default-system',
    label: 'System',
    icon: 'Keyboard',
    triggerMode: 'hover',
    presentation: 'arc',
    children: [
      layoutExecutable('app:core/copy'),
      layoutExecutable('app:core/cut'),
      layoutExecutable('app:core/paste'),
      layoutExecutable('app:keyboard/select-all'),
    ],
  },
];

const DEFAULT_OCR_BOTTOM_LAYOUT = [layoutExecutable('app:core/copy')];

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null) {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

export const DEFAULTS: Readonly<Record<string, unknown>> = deepFreeze({
  'app.themeMode': 'system',
  'app.colorTheme': 'liquid-glass',
  'app.language': null,
  'app.startHidden': false,
  'app.disableTray': false,
  'app.developerMode': false,
  'analytics.enabled': false,
  'translation.floatOpacity': { dark: 0.8, light: 0.82 },
  'translation.historyRetention': 'limited',
  'translation.historyMaxEntries': 500,
  'translation.clipboardMonitor': false,
  'translation.incrementalTranslate': false,
  'translation.clipboardLimit': 10000,
  'translation.safetyMaxChars': 200000,
  'translation.autoTranslate': false,
  'translation.sourceLang': null,
  'translation.defaultTargetLang': 'en',
  'translation.alternateTargetLang': 'es',
  'translation.wordMode': false,
  'translation.showWordMode': true,
  'translation.rememberWidth': true,
  'translation.rememberHeight': false,
  'translation.autoResize': false,
  'translation.autoResizeMinHeight': 400,
  'translation.autoResizeMaxHeight': 800,
  'translation.defaultSize': { width: 400, height: 600 },
  'translation.rememberInputSize': false,
  'translation.inputHeightMode': 'fixed',
  'translation.inputMinRows': 2,
  'translation.inputMaxRows': 4,
  'translation.windowPosition': 'smart-follow',
  'translation.windowOffsetX': 0,
  'translation.windowOffsetY': 0,
  'translation.reuseHistory': true,
  'translation.hideInputArea': false,
  'translation.miniWidth': 320,
  'translation.miniMinHeight': 120,
  'translation.miniMaxHeight': 320,
  'translation.miniMouseLeaveTimeout': 2000,
  'translation.miniInactivityTimeout': 10000,
  'translation.miniPanelRepositionOnScopeSwitch': true,
  'translation.defaultSet': { capability: 'translation', strategy: 'parallel', members: [] },
  'ocr.defaultSet': { capability: 'ocr', strategy: 'primary', members: [] },
  'languageDetection.defaultSet': {
    capability: 'language-detection',
    strategy: 'none',
    members: [{ capabilityInstanceRefKey: HOST_NO_LANGUAGE_DETECTION_REF, enabled: true }],
  },
  'surface.bindings': DEFAULT_SURFACE_BINDINGS,
  'capsule.config': null,
  'capsule.layout': DEFAULT_CAPSULE_LAYOUT,
  'capsule.debugMode': false,
  'capsule.hiddenCapabilities': [],
  'capsule.builtinExecutableIconOverrides': {},
  'ocr.enabled': true,
  'ocr.language': 'auto',
  'ocr.autoCopy': false,
  'ocr.rememberSelection': false,
  'ocr.showImage': true,
  'ocr.autoHide': false,
  'ocr.cjkLatinSpace': true,
  'ocr.nativeTextJoinFallback': false,
  'ocr.appendMode': false,
  'ocr.multiModeMaxCaptures': 50,
  'ocr.historyRetention': 'limited',
  'ocr.historyMaxEntries': 200,
  'ocr.showRegions': true,
  'ocr.panelLayout.bottom': DEFAULT_OCR_BOTTOM_LAYOUT,
  'extensions.hidden': [],
  'extensions.external': [],
  'extensions.updateInterval': 86400000,
  'shortcuts.bindings': {},
  'shortcuts.gestures': {},
  'localCommand.server': null,
  'workflows.definitions': [],
  'library.autoSaveLookup': false,
  'library.autoSaveTranslate': false,
  'library.autoSaveMaxLength': 500,
});

export const LOCAL_APP_LOG_LEVELS = ['off', 'info', 'debug'] as const;
export type LocalAppLogLevel = (typeof LOCAL_APP_LOG_LEVELS)[number];

export const LOCAL_DEFAULTS: Readonly<Record<string, unknown>> = deepFreeze({
  'local.nav.width': 200,
  'local.extensions.listWidth': 210,
  'local.extensions.serviceListWidth': 210,
  'local.ocr.filmstripWidth': 210,
  'local.ocr.imageRatio': 0.5,
  'local.ocr.screenshotOverlayProvider': 'auto',
  'local.capsule.collapsedGroupIds': [],
  'local.extensions.usage': {},
  'local.extensions.installTimes': {},
  'local.extensions.versions': {},
  'local.extensions.disabled': [],
  'local.extensions.fileResources': {},
  'local.siteIcons.cache': { version: 1, entries: {}, totalBytes: 0 },
  'local.translation.langUsage': {},
  'local.translation.recentSourceLangs': [],
  'local.translation.recentTargetLangs': [],
  'local.translation.manageInteractionHintDismissed': false,
  'local.translation.savedSize': null,
  'local.translation.inputHeight': null,
  'local.app.firstRunCompletedAt': null,
  'local.onboarding.setup.completedAt': null,
  'local.onboarding.setup.dismissedAt': null,
  'local.onboarding.setup.progress': {},
  'local.app.screenshotPermissionGuideShownAt': null,
  'local.app.shortcutConflictGuideShownAt': null,
  'local.app.anonymousInstallId': null,
  'local.app.developerSettingsOpen': false,
  'local.app.autostart': false,
  'local.app.logLevel': 'info',
  'local.updater.autoCheckEnabled': true,
  'local.updater.track': 'stable',
  'local.updater.lastAutoCheckAt': null,
  'local.updater.skippedVersion': null,
  'local.updater.autoFailureStreak': 0,
  'local.updater.lastSeenVersion': null,
  'local.extensions.showVersion': false,
  'local.extensions.showLabels': true,
  'local.floatingToolPanels.positions': {},
  'local.workflow.lastRunTraces': {},
  'local.account.pendingLogin': null,
  'local.account.displayCache': null,
  'local.account.signOutPending': null,
});

export function isSettingsKey(key: string): boolean {
  return Object.prototype.hasOwnProperty.call(DEFAULTS, key);
}

export function isLocalKey(key: string): boolean {
  return Object.prototype.hasOwnProperty.call(LOCAL_DEFAULTS, key);
}

/** A fresh, mutable copy of a default value. */
export function defaultValueCopy(table: Readonly<Record<string, unknown>>, key: string): unknown {
  const value = table[key];
  return value === undefined ? undefined : structuredClone(value);
}
