// Where the areas' start steps come from. Each page loads the modules of its
// bundle in parallel and provides their steps to the start sequence; an area
// that is not in the program yet provides nothing, and its steps are logged
// as not available. Areas add their lines here as they arrive.
import { normalizeCapsuleLayout, pruneOrphanLayoutEntries } from '../../capsule/layout';
import { localGet, localSet, storeGet, storeSet } from '../store';
import { provideStartServices } from './start-services';

export type Bundle = 'main' | 'light';

async function loadShared(): Promise<void> {
  const [i18n, components, chrome, diagnostics] = await Promise.all([
    import('../i18n'),
    import('../components'),
    import('../chrome'),
    import('../diagnostics/console-mirror'),
  ]);
  provideStartServices({
    installConsoleMirror: () => diagnostics.installConsoleMirror(),
    initI18n: (language) => i18n.initI18n(language),
    changeAppUiLanguage: (language) => i18n.changeAppUiLanguage(language),
    currentUiLanguage: () => i18n.i18n.language,
    installPopupPositionLock: () => components.installRadixPopperPositionLock(),
    loadNotifyUserError: () => import('../notify').then((notify) => notify.notifyUserError),
    TooltipProvider: components.TooltipProvider,
    HighlightFlashOverlay: components.HighlightFlashOverlay,
    PageErrorBoundary: chrome.PageErrorBoundary,
  });
}

async function loadExtensionPages(): Promise<void> {
  const [pages, extensions, mainWindow] = await Promise.all([
    import('../../extension-host/pages'),
    import('../../extension-host'),
    import('../main-window'),
  ]);
  mainWindow.registerMainWindowIntegrations({
    pages: { services: pages.ServicesPage, extensions: pages.ExtensionsPage },
    storage: { serviceStorageUsage: extensions.serviceStorageUsage, clearServiceStorage: extensions.clearServiceStorage },
  });
}

async function loadExtensionHost(): Promise<void> {
  const [extensions, instances, commandServices, icons, audio, cardAudio, builtinIcons] = await Promise.all([
    import('../../extension-host'),
    import('../instances'),
    import('../../command-bus/registrations/services'),
    import('../../executables/ui/icon-text'),
    import('../../audio-player'),
    import('../../translation-panel/results/card-audio'),
    import('../../extension-host/builtins/icons'),
  ]);
  commandServices.provideCommandServices(extensions.extensionBusServices());
  // Every window plays its own sound; the player module loads on first use.
  extensions.setAudioPlayer(audio.extensionAudioPlayer);
  commandServices.provideCommandServices({ audio: audio.audioCommandService });
  cardAudio.setCardPermissionsLookup((id) => extensions.catalog.resolveDescriptor(id)?.permissions ?? []);
  // Windows that do not load the built-ins (the translation panel) still draw their icons.
  icons.setIconDescriptorLookup((id) => extensions.catalog.resolveDescriptor(id) ?? builtinIcons.builtinIconDescriptor(id));
  provideStartServices({
    listenForMetadataUpdates: () => extensions.listenForMetadataUpdates(),
    // The built-ins module registers its extensions when it loads.
    loadBundledExtensions: () => import('../../extension-host/builtins').then(() => extensions.loadBundledExtensions()),
    loadExternalExtensions: () => extensions.loadExternalExtensions(),
    checkExternalExtensionUpdates: () => extensions.checkExternalExtensionUpdates(),
    purgeExpiredExtensionStorage: () => extensions.purgeExpiredExtensionStorage(),
  });
  instances.setStartupGcServices({
    extensionInstanceIds: () => extensions.useExtensionInstanceStore.getState().instances.all.map((i) => i.instanceId),
    materializeDefaultCapabilitySets: () => extensions.materializeCapabilityDefaultSets(),
    refreshReferenceIntegrityReport: async () => {
      await extensions.refIntegrity.refreshRefIntegrityReport();
    },
  });
}

async function loadOcr(): Promise<void> {
  const ocr = await import('../../ocr/wiring');
  ocr.wireOcr();
}

// The main window's own parts: its feedback dialog, analytics (PostHog alone
// is 400 KB of script) and updater, whose commands run in the main window only.
async function loadHomeWindowParts(): Promise<void> {
  const [feedback, analytics, updater, commandServices] = await Promise.all([
    import('../feedback'),
    import('../analytics'),
    import('../updater'),
    import('../../command-bus/registrations/services'),
  ]);
  feedback.installFeedback();
  analytics.installAnalytics();
  commandServices.provideCommandServices({ analytics: analytics.analyticsCommandService });
  provideStartServices({ initAnalytics: () => analytics.initAnalytics() });
  updater.installUpdater();
}

// The capsule's layout and its folded groups are answered by the window that
// asks: the main window's settings editor and the light window's capsule.
async function provideCapsuleLayoutServices(): Promise<void> {
  const [groupCollapse, layoutService, commandServices] = await Promise.all([
    import('../../capsule/settings/group-collapse'),
    import('../../capsule/settings/layout-service'),
    import('../../command-bus/registrations/services'),
  ]);
  commandServices.provideCommandServices({
    capsule: { getLayout: () => layoutService.storedLayouts(), ...groupCollapse.groupCollapseServices() },
  });
}

async function loadMainOnly(): Promise<void> {
  const [instances, database, engine, capsuleSettings, mainWindow] = await Promise.all([
    import('../instances'),
    import('../../database'),
    import('../../translation-engine/setup'),
    import('../../capsule/settings/CapsuleSettingsPage'),
    import('../main-window'),
    provideCapsuleLayoutServices(),
  ]);
  engine.installTranslationEngine();
  mainWindow.registerSectionPage('capsule', capsuleSettings.CapsuleSettingsPage);
  instances.setStartupGcServices({
    settingsGet: storeGet,
    settingsSet: storeSet,
    localGet,
    localSet,
    pruneCapsuleLayout: async (orphans) => {
      const { layout, removed } = pruneOrphanLayoutEntries(normalizeCapsuleLayout(storeGet('capsule.layout')), orphans);
      if (removed.length > 0) await storeSet('capsule.layout', layout);
      return removed;
    },
  });
  provideStartServices({
    initInstanceStore: () => instances.initInstanceStore(),
    initCapabilityInstanceStore: () => instances.initCapabilityInstanceStore(),
    initCredentialStore: () => instances.initCredentialStore(),
    runEarlyGC: () => instances.runEarlyGC(),
    runLateGC: () => instances.runLateGC(),
    initDb: () => database.initDb(),
  });
}

async function loadHistoryAndLibrary(): Promise<void> {
  (await import('../../history/wiring')).installHistoryAndLibrary();
}

async function loadAccount(): Promise<void> {
  const [account, commandServices, mainWindow] = await Promise.all([
    import('../../account'),
    import('../../command-bus/registrations/services'),
    import('../main-window'),
  ]);
  commandServices.provideCommandServices(account.accountCommandServices());
  mainWindow.registerSectionPage('account', account.AccountPage);
  mainWindow.registerMainWindowIntegrations({ useAccountStatus: account.useAccountStatus });
  account.provideIntakeNotifier(async (message, options) => (await import('../notify')).notifyUserError(message, options));
  provideStartServices({
    hydrateAccountStoreFromLocal: () => account.hydrateAccountStoreFromLocal(),
    markAccountStoreHydrated: () => account.markAccountStoreHydrated(),
    refreshDesktopSession: () => account.refreshDesktopSession({}),
    initDeepLinks: () => account.initDeepLinks(),
  });
}

async function loadCommandBus(bundle: Bundle): Promise<void> {
  const [bus, registrations, i18n] = await Promise.all([
    import('../../command-bus'),
    import('../../command-bus/registrations'),
    import('../i18n'),
  ]);
  const { commandBus } = bus;
  provideStartServices({
    registerSurfaceCommands: () => registrations.registerSurfaceCommands(commandBus),
    initCrossWindow: () => bus.initCrossWindow(commandBus),
    registerDebugWindowCommands: () => registrations.registerDebugWindowCommands(commandBus),
    getInFlightRpcSnapshot: () => {
      const snapshot = bus.getInFlightRpcSnapshot(commandBus);
      const summary = snapshot.entries.map((entry) => `${entry.id}(${entry.stage},${entry.ageMs}ms)`).join(', ');
      return { count: snapshot.count, summary: summary || null };
    },
  });
  if (bundle === 'main') {
    provideStartServices({
      registerAllCommandHandlers: () => registrations.registerAllCommandHandlers(commandBus),
      useTextsForCommandDescriptions: () => {
        const lookup = (key: string) => (i18n.i18n.isInitialized ? i18n.i18n.t(key, { defaultValue: key }) : key);
        commandBus.resolveDescription = lookup;
        bus.setCatalogTranslator(lookup);
      },
      pushCommandCatalog: () => bus.syncLocalCommandCatalog(commandBus),
    });
  } else {
    await provideCapsuleLayoutServices();
    provideStartServices({
      registerCapsuleTargetCommands: () => registrations.registerCapsuleTargetCommands(commandBus),
      registerWindowShowToast: () => registrations.registerWindowShowToast(commandBus),
      registerExtensionSyncInstances: () => registrations.registerExtensionSyncInstances(commandBus),
    });
  }
}

async function loadTranslationPanel(bundle: Bundle): Promise<void> {
  if (bundle === 'light') {
    (await import('../../translation-panel/toast/install')).installLightWindowToasts();
    return;
  }
  const [panel, host, slots, extensions] = await Promise.all([
    import('../../translation-panel/wiring'),
    import('../../host'),
    import('../../executables/ui/translation-slots'),
    import('../../extension-host'),
  ]);
  panel.installTranslationPanel(host.currentWindowLabel());
  slots.fillTranslationSlotsFromBindings({
    isInstanceEnabled: extensions.isExtensionInstanceEnabled,
  });
}

async function loadExecutables(bundle: Bundle): Promise<void> {
  const [executables, init] = await Promise.all([import('../../executables'), import('../../executables/init')]);
  provideStartServices({ initExecutableRegistry: () => init.initExecutableRegistry() });
  if (bundle !== 'main') return;
  const [shortcuts, workflows, commandServices, workflowPage, mainWindow, engineWorkflows, registration, shortcutsPage] = await Promise.all([
    import('../../shortcuts'),
    import('../../workflows/service'),
    import('../../command-bus/registrations/services'),
    import('../../workflows/page/WorkflowsPage'),
    import('../main-window'),
    import('../../translation-engine/workflows'),
    import('../../workflows/registration'),
    import('../../shortcuts/page/ShortcutsPage'),
  ]);
  const [pool, poolPicker, translationPanel, setupWizard, externalUrl, settings, buildSettings] = await Promise.all([
    import('../../executables/ui/ExecutablePool'),
    import('../../executables/ui/pool-picker'),
    import('../../translation-panel/wiring'),
    import('../setup-wizard'),
    import('../external-url'),
    import('../settings'),
    import('../build-settings'),
  ]);
  setupWizard.installSetupWizard({
    shortcuts: {
      setKeybinding: shortcuts.setKeybinding,
      clearKeybinding: shortcuts.clearKeybinding,
      findConflict: shortcuts.findConflict,
      pause: shortcuts.pauseShortcuts,
      resume: shortcuts.resumeShortcuts,
    },
    executable: (id) => executables.executableCatalog.get(id) ?? null,
    subscribeCatalog: (listener) => executables.executableCatalog.subscribe(listener),
    subscribeExecutableTriggers: (listener) => shortcuts.subscribeShortcutExecutableExecution(listener),
    subscribeCursorScope: (listener) => executables.subscribeCursorWordScopeSwitchApplied((applied) => listener(applied.scope)),
    openUrl: (url) => externalUrl.openExternalUrl(url),
    systemLanguages: () => settings.preferredLanguages(),
    releaseSettings: () => buildSettings.releaseSettings(),
  });
  poolPicker.providePoolPicker(pool.ExecutablePoolPicker);
  mainWindow.registerSectionPage('workflows', workflowPage.WorkflowsPage);
  mainWindow.registerSectionPage('shortcuts', shortcutsPage.ShortcutsPage);
  registration.provideCursorWordScopeSwitch(async (cursor) =>
    executables.switchCursorWordRepeatedWorkflowTrigger({ workflowId: executables.CURSOR_WORD_WORKFLOW_ID, cursorPosition: cursor }),
  );
  engineWorkflows.setWorkflowCapabilityServices(workflows.workflowProviderServices());
  // Expanding a running mini session into the translation panel marks it here,
  // in the window whose session store sends the session's updates.
  translationPanel.setMiniPanelSessions({
    markExpanded: (sessionId) => executables.markMiniPanelSessionExpanded(sessionId),
    unmarkExpanded: (sessionId) => executables.unmarkMiniPanelSessionExpanded(sessionId),
    getExpandedSnapshot: (sessionId) => executables.getExpandedMiniPanelSessionSnapshot(sessionId),
  });
  provideStartServices({
    registerBuiltinExecutables: () => executables.registerBuiltinExecutables(),
    initExtensionExecutableSync: () => init.initExtensionExecutableSync(),
    initShortcutManager: () => shortcuts.initShortcutManager(),
    setupMiniPanelSessionMainEvents: () => executables.setupMiniPanelSessionMainEvents(),
    setupCursorWordScopeSwitchRequestEvents: () => executables.setupCursorWordScopeSwitchRequestEvents(),
    initGestureManager: () => shortcuts.initGestureManager(),
  });
  commandServices.provideCommandServices((await import('../../screenshot')).screenshotCommandServices());
  commandServices.provideCommandServices({
    workflow: workflows.workflowCommandServices(),
    executableCatalog: { list: () => executables.catalogListing() },
    gestureRegistry: { getAll: () => shortcuts.gestureRegistry.list() },
    panelSession: {
      snapshot: (sessionId: unknown, target: unknown) => executables.activeSessionSnapshot(executables.panelSessions, sessionId, target),
      closeMini: (sessionId: unknown) => executables.closeMiniSession(executables.panelSessions, sessionId),
      forwardUpdate: (view: unknown) => executables.forwardedMiniPanelSessionUpdate(view),
    },
  });
}

/**
 * Loads the start modules of a bundle and provides their steps. The main
 * bundle's other windows (translation, OCR) leave out the main window's own
 * parts, which only the main window shows or answers.
 */
export async function loadStartModules(bundle: Bundle, path = '/'): Promise<void> {
  const main = bundle === 'main';
  const home = main && path === '/';
  await Promise.all([
    loadShared(),
    loadExtensionHost(),
    loadCommandBus(bundle),
    loadTranslationPanel(bundle),
    main ? loadMainOnly() : Promise.resolve(),
    home ? loadHomeWindowParts() : Promise.resolve(),
    main ? loadOcr() : Promise.resolve(),
    home ? loadExtensionPages() : Promise.resolve(),
    main ? loadAccount() : Promise.resolve(),
    main ? loadHistoryAndLibrary() : Promise.resolve(),
    loadExecutables(bundle),
  ]);
}
