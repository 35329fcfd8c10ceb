// Test-only page for the browser checks: the main window's page with the host
// replaced by an in-memory double. Built by the browser-check script only;
// never part of the application's bundle.
import { createRoot } from 'react-dom/client';
import { setTransport, type HostTransport } from '../../src/host';
import { HighlightFlashOverlay, installRadixPopperPositionLock, TooltipProvider } from '../../src/shell/components';
import { PageErrorBoundary } from '../../src/shell/chrome';
import { changeAppUiLanguage, i18n, initI18n } from '../../src/shell/i18n';
import { MainWindowApp, registerMainWindowIntegrations } from '../../src/shell/main-window';
import { initLocalStore, initStore, storeGet } from '../../src/shell/store';
import { MemoryStoreHost } from '../../src/shell/store/testing/memory-store-host';
import { initStoreSideEffects } from '../../src/shell/settings';
import '../../src/extension-host/builtins';
import { CapsuleSettingsPage } from '../../src/capsule/settings/CapsuleSettingsPage';
import { setIconDescriptorLookup } from '../../src/executables/ui/icon-text';
import { ExtensionsPage, ServicesPage } from '../../src/extension-host/pages';
import { catalog, loadBundledExtensions } from '../../src/extension-host/service';
import { initCapabilityInstanceStore, initCredentialStore, initInstanceStore } from '../../src/shell/instances';
import { MemoryLayer } from '../../src/shell/instances/__fixtures__/memoryKv';
import { setKvLayer } from '../../src/shell/instances/kvLayer';
import { TranslationSectionPage } from '../../src/translation-panel/settings/TranslationSettingsPage';

type Handler = (args: Record<string, unknown>) => unknown;

const store = new MemoryStoreHost();
const storeTransport = store.transport('main');
const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
let maximized = false;
let autostart = false;

const handlers: Record<string, Handler> = {
  get_window_frame_state: () => ({ maximized }),
  toggle_window_maximize: () => ({ maximized: (maximized = !maximized) }),
  'plugin:window|start_dragging': () => undefined,
  'plugin:window|minimize': () => undefined,
  'plugin:window|hide': () => undefined,
  'plugin:window|show': () => undefined,
  'plugin:window|set_focus': () => undefined,
  'plugin:autostart|enable': () => void (autostart = true),
  'plugin:autostart|disable': () => void (autostart = false),
  'plugin:autostart|is_enabled': () => autostart,
  get_latest_log_file: () => '/home/e2e/.local/share/Velnor/logs/velnor.log',
  'plugin:opener|reveal_item_in_dir': () => undefined,
  open_app_data_dir: () => undefined,
  set_runtime_log_level: (args) => ({ level: args.level }),
  get_ocr_history_size: () => ({ count: 12, bytes: 3_400_000 }),
  // The service pages: an empty credential store; the capsule's input hooks.
  'plugin:credentials|list': () => [],
  'plugin:credentials|get_many': (args) => Object.fromEntries(((args.accounts as string[]) ?? []).map((account) => [account, null])),
  'plugin:credentials|set': () => undefined,
  'plugin:credentials|delete': () => undefined,
  extension_stat_data_path: () => ({ exists: false }),
  set_capsule_hooks_config: () => undefined,
  list_running_processes: () => [
    { name: 'firefox-esr', exe_path: '/usr/lib/firefox-esr/firefox-esr' },
    { name: 'xterm', exe_path: '/usr/bin/xterm' },
    { name: 'gnome-text-editor', exe_path: '/usr/bin/gnome-text-editor' },
  ],
  get_process_icon: () => null,
};

const transport: HostTransport = {
  async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    if (cmd.startsWith('plugin:store|') || cmd === 'get_client_store_file_path') return storeTransport.invoke<T>(cmd, args);
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) throw new Error(`not available in the browser check: ${cmd}`);
    return (await handler(args)) as T;
  },
  listen: (event, handler) => storeTransport.listen(event, handler),
  emit: (event, payload, target) => storeTransport.emit(event, payload, target),
  windowLabel: () => 'main',
};

declare global {
  interface Window {
    __e2e: {
      calls: typeof calls;
      settings: () => Record<string, unknown>;
      local: () => Record<string, unknown>;
      language: () => string;
      ready: boolean;
    };
  }
}

window.__e2e = {
  calls,
  settings: () => store.memory('settings.json'),
  local: () => store.memory('local.json'),
  language: () => i18n.language,
  ready: false,
};

async function start() {
  setTransport(transport);
  await initStore();
  await initLocalStore();
  initStoreSideEffects({ currentUiLanguage: () => i18n.language, changeUiLanguage: changeAppUiLanguage });
  await initI18n(storeGet<string | null>('app.language'));
  setKvLayer(new MemoryLayer());
  await initInstanceStore();
  await initCapabilityInstanceStore();
  await initCredentialStore();
  setIconDescriptorLookup((id) => catalog.resolveDescriptor(id) ?? null);
  await loadBundledExtensions();
  registerMainWindowIntegrations({
    pages: { services: ServicesPage, extensions: ExtensionsPage, capsule: CapsuleSettingsPage, translation: TranslationSectionPage },
    storage: {
      historyUsage: async () => [
        {
          ownerKind: 'instance',
          ownerId: 'deepl-1',
          ownerName: 'DeepL',
          capability: 'translation',
          capabilityLabel: 'Translation',
          configInstanceId: 'deepl-1',
          bytes: 1_250_000,
          entries: 420,
        },
        { ownerKind: 'host', ownerId: 'host', ownerName: 'Host', capability: 'ocr', capabilityLabel: 'OCR', bytes: 80_000, entries: 31 },
      ],
      serviceStorageUsage: async () => [
        { namespace: 'acme.dict', ownerName: 'Acme Dictionary', extensionId: 'acme.dict', removed: false, bytes: 540_000 },
      ],
    },
  });
  installRadixPopperPositionLock();
  createRoot(document.getElementById('root')!).render(
    <TooltipProvider skipDelayMs={500}>
      <PageErrorBoundary>
        <MainWindowApp />
        <HighlightFlashOverlay />
      </PageErrorBoundary>
    </TooltipProvider>,
  );
  window.__e2e.ready = true;
}

start().catch((error: unknown) => {
  console.error('[e2e-harness] start failed', error);
});
