import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setTransport, type HostTransport } from '../../host';
import { resetLocalStoreForTests } from '../store/local-store';
import { resetMigrationHealthForTests } from '../store/migration-health';
import { resetSettingsStoreForTests, storeGet } from '../store/settings-store';
import { MemoryStoreHost } from '../store/testing/memory-store-host';
import { installFatalOverlay } from './fatal-overlay';
import { resetHeartbeatForTests } from './heartbeat';
import { startLightBundle } from './light-start';
import { startMainBundle } from './main-start';
import { provideStartServices, resetStartServicesForTests, type StartServiceName } from './start-services';

vi.mock('./routes', async (importOriginal) => {
  const original = await importOriginal<typeof import('./routes')>();
  const { lazy } = await import('react');
  const pages = new Map<string, ReturnType<typeof lazy>>();
  return {
    ...original,
    pageComponent: (page: string) => {
      if (!pages.has(page)) {
        pages.set(page, lazy(async () => ({ default: () => <div data-testid="page">{page}</div> })));
      }
      return pages.get(page)!;
    },
  };
});

const STEP_SERVICES: StartServiceName[] = [
  'installConsoleMirror',
  'initI18n',
  'initInstanceStore',
  'initCapabilityInstanceStore',
  'initCredentialStore',
  'runEarlyGC',
  'runLateGC',
  'hydrateAccountStoreFromLocal',
  'markAccountStoreHydrated',
  'refreshDesktopSession',
  'initDeepLinks',
  'initAnalytics',
  'initDb',
  'purgeExpiredExtensionStorage',
  'installPopupPositionLock',
  'registerAllCommandHandlers',
  'registerSurfaceCommands',
  'initCrossWindow',
  'useTextsForCommandDescriptions',
  'pushCommandCatalog',
  'registerCapsuleTargetCommands',
  'registerWindowShowToast',
  'registerDebugWindowCommands',
  'listenForMetadataUpdates',
  'registerExtensionSyncInstances',
  'loadBundledExtensions',
  'loadExternalExtensions',
  'checkExternalExtensionUpdates',
  'initExtensionExecutableSync',
  'initExecutableRegistry',
  'registerBuiltinExecutables',
  'initShortcutManager',
  'setupMiniPanelSessionMainEvents',
  'setupCursorWordScopeSwitchRequestEvents',
  'initGestureManager',
  'setupTranslationEvents',
  'initOcrRecognizerRegistry',
];

interface Harness {
  store: MemoryStoreHost;
  ran: string[];
  steps: string[];
  invoked: string[];
  emitted: string[];
  root: HTMLElement;
  location(path: string, search?: string): Pick<Location, 'pathname' | 'search' | 'href'>;
}

function harness(label: string, settings: Record<string, unknown> = {}): Harness {
  const store = new MemoryStoreHost();
  const ran: string[] = [];
  const steps: string[] = [];
  const invoked: string[] = [];
  const emitted: string[] = [];
  const storeTransport = store.transport(label);
  const transport: HostTransport = {
    async invoke<T>(cmd: string, args: Record<string, unknown>) {
      if (cmd.startsWith('plugin:store|') || cmd === 'get_client_store_file_path') return storeTransport.invoke<T>(cmd, args);
      invoked.push(cmd);
      if (cmd === 'plugin:velnor|start_hidden_decision') return { shouldHide: false, launchedByAutostart: false } as T;
      return null as T;
    },
    listen: (event, handler) => storeTransport.listen(event, handler),
    async emit(event) {
      emitted.push(event);
    },
    windowLabel: () => label,
  };
  setTransport(transport);
  store.writeFile('settings.json', {
    __version: 1,
    __revision: 0,
    __schemaGeneration: '2026-07-05-prelaunch-desktop-storage-baseline-1',
    ...settings,
  });
  const services: Record<string, (...args: unknown[]) => unknown> = {};
  for (const name of STEP_SERVICES) {
    services[name] = async () => {
      ran.push(name);
    };
  }
  provideStartServices(services as never);
  vi.spyOn(console, 'info').mockImplementation((line: unknown) => {
    const text = String(line);
    const match = /^\[bootstrap:[^\]]+\] (.*) @ \d+ms$/.exec(text);
    if (match) steps.push(match[1]);
  });
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  const root = document.createElement('div');
  document.body.appendChild(root);
  return {
    store,
    ran,
    steps,
    invoked,
    emitted,
    root,
    location: (pathname, search = '') => ({ pathname, search, href: `velnor://localhost${pathname}${search}` }),
  };
}

const noModules = async () => {};
const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

beforeEach(() => {
  resetStartServicesForTests();
  resetMigrationHealthForTests();
  resetSettingsStoreForTests();
  resetLocalStoreForTests();
  resetHeartbeatForTests();
  document.body.innerHTML = '';
});
afterEach(() => {
  vi.restoreAllMocks();
  setTransport(null);
});

describe('main bundle start', () => {
  it('runs the main window steps in order on "/"', async () => {
    const h = harness('main');
    await act(async () => {
      await startMainBundle({ location: h.location('/'), root: h.root, loadModules: noModules });
      await settle();
    });
    const windowSteps = ['AppWrapper mounted', 'window visible'];
    expect(h.steps.filter((s) => !windowSteps.includes(s))).toEqual([
      'start',
      'initStore done',
      'initI18n done',
      'ReactDOM.render called',
      expect.stringMatching(/^initDb done \(\+\d+ms\)$/),
      'command-bus/register-all import start',
      'command-bus/register-all done',
      'command-bus initCrossWindow done',
      'command catalogue pushed to host',
      'bundled extensions loaded',
      'external extensions loaded',
      'OCR registry initialized',
      'all deferred init done',
    ]);
    expect(h.steps).toEqual(expect.arrayContaining(windowSteps));
    expect(h.ran).toEqual(
      expect.arrayContaining(['initCredentialStore', 'hydrateAccountStoreFromLocal', 'refreshDesktopSession', 'initDeepLinks', 'initAnalytics']),
    );
    const order = (name: string) => h.ran.indexOf(name);
    expect(order('initDb')).toBeLessThan(order('registerAllCommandHandlers'));
    expect(order('registerAllCommandHandlers')).toBeLessThan(order('registerSurfaceCommands'));
    expect(order('registerSurfaceCommands')).toBeLessThan(order('initCrossWindow'));
    expect(order('initCrossWindow')).toBeLessThan(order('registerBuiltinExecutables'));
    expect(h.ran.slice(order('registerBuiltinExecutables'))).toEqual(
      expect.arrayContaining(['loadBundledExtensions', 'runLateGC', 'initShortcutManager', 'initGestureManager']),
    );
    expect(h.ran).not.toContain('setupTranslationEvents');
    expect(h.emitted).toContain('command-bus:main-ready');
    expect(h.invoked).toContain('plugin:window|show');
    expect(h.root.textContent).toBe('home');
    expect(storeGet('app.language')).not.toBeNull();
    expect((window as { __preMount?: boolean }).__preMount).toBe(false);
  });

  it('closes the prewarmed screenshot window when OCR is off', async () => {
    const h = harness('main', {
      'ocr.enabled': false,
    });
    await act(async () => {
      await startMainBundle({ location: h.location('/'), root: h.root, loadModules: noModules });
      await settle();
    });
    expect(h.invoked).toContain('plugin:window|destroy');
    expect(h.steps).toContain('screenshot-0 prewarm window closed (OCR disabled)');
  });

  it('starts an unknown path like the translation window, showing home', async () => {
    const h = harness('main');
    await act(async () => {
      await startMainBundle({ location: h.location('/elsewhere'), root: h.root, loadModules: noModules });
      await settle();
    });
    expect(h.root.textContent).toBe('home');
    for (const name of ['initCredentialStore', 'initDb', 'refreshDesktopSession', 'runEarlyGC', 'registerBuiltinExecutables']) {
      expect(h.ran).not.toContain(name);
    }
    expect(h.ran).toEqual(expect.arrayContaining(['setupTranslationEvents', 'initExecutableRegistry']));
    expect(h.emitted).not.toContain('command-bus:main-ready');
    expect(h.invoked).not.toContain('plugin:window|show');
  });

  it('keeps going when a step fails, logging it', async () => {
    const h = harness('translation');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    provideStartServices({
      setupTranslationEvents: () => Promise.reject(new Error('no engine')),
      initCrossWindow: () => Promise.reject(new Error('bus down')),
    });
    await act(async () => {
      await startMainBundle({ location: h.location('/translation'), root: h.root, loadModules: noModules });
      await settle();
    });
    expect(errors).toHaveBeenCalledWith('Failed to setup translation events:', expect.any(Error));
    expect(errors).toHaveBeenCalledWith('Command bus initialization failed:', expect.any(Error));
    expect(h.ran).toContain('initExecutableRegistry');
    expect(h.root.textContent).toBe('translation');
  });

  it('opens no store on the screenshot page and stops after rendering', async () => {
    const h = harness('screenshot-0');
    await act(async () => {
      await startMainBundle({ location: h.location('/screenshot'), root: h.root, loadModules: noModules });
      await settle();
    });
    expect(h.store.calls.filter((c) => c.command === 'plugin:store|load')).toHaveLength(0);
    expect(h.ran).not.toContain('installPopupPositionLock');
    expect(h.ran).not.toContain('initCrossWindow');
    expect(h.steps.filter((s) => s !== 'AppWrapper mounted').at(-1)).toBe('ReactDOM.render called');
  });
});

describe('light bundle start', () => {
  it('registers the capsule commands before connecting on /capsule', async () => {
    const h = harness('capsule');
    await act(async () => {
      await startLightBundle({ location: h.location('/main-light.html', '?w=capsule'), root: h.root, loadModules: noModules });
      await settle();
    });
    expect(h.steps).toEqual([
      'start',
      'initStore done',
      'initLocalStore done',
      'initI18n done',
      'ReactDOM.render called',
      'capsule target commands registered',
      'command-bus initCrossWindow done',
    ]);
    const order = (name: string) => h.ran.indexOf(name);
    expect(order('registerCapsuleTargetCommands')).toBeLessThan(order('initCrossWindow'));
    expect(h.ran).toEqual(expect.arrayContaining(['registerWindowShowToast', 'initExecutableRegistry', 'registerDebugWindowCommands']));
    expect(h.root.textContent).toBe('capsule');
  });

  it('shows the capsule page for an unknown w but registers none of its commands', async () => {
    const h = harness('capsule');
    await act(async () => {
      await startLightBundle({ location: h.location('/main-light.html', '?w=nothing'), root: h.root, loadModules: noModules });
      await settle();
    });
    expect(h.root.textContent).toBe('capsule');
    expect(h.ran).not.toContain('registerCapsuleTargetCommands');
    expect(h.ran).not.toContain('registerWindowShowToast');
    expect(h.ran).toContain('initCrossWindow');
  });

  it('connects the screenshot page without stores', async () => {
    const h = harness('screenshot-1');
    await act(async () => {
      await startLightBundle({ location: h.location('/main-light.html', '?w=screenshot'), root: h.root, loadModules: noModules });
      await settle();
    });
    expect(h.store.calls).toHaveLength(0);
    expect(h.ran).toEqual(expect.arrayContaining(['initCrossWindow', 'registerDebugWindowCommands']));
    expect(h.root.textContent).toBe('screenshot');
  });
});

describe('fatal overlay around the mount', () => {
  it('shows a throw before mount, and an error after mount becomes a report instead', async () => {
    const h = harness('translation');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const notify = vi.fn();
    provideStartServices({ loadNotifyUserError: async () => notify });
    installFatalOverlay(window);
    window.dispatchEvent(new ErrorEvent('error', { error: new Error('before mount'), message: 'before mount', cancelable: true }));
    expect(document.getElementById('velnor-fatal-overlay')).not.toBeNull();
    document.getElementById('velnor-fatal-overlay')!.remove();

    await act(async () => {
      await startMainBundle({ location: h.location('/translation'), root: h.root, loadModules: noModules });
      await settle();
    });
    window.dispatchEvent(new ErrorEvent('error', { error: new Error('after mount'), message: 'after mount', cancelable: true }));
    await settle();
    expect(document.getElementById('velnor-fatal-overlay')).toBeNull();
    expect(errors).toHaveBeenCalledWith('[uncaught]', expect.stringContaining('after mount'));
    expect(notify).toHaveBeenCalledWith('发生错误，已记录到日志', { dedupeKey: 'global-fallback' });
  });
});
