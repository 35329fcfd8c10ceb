import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../host';
import { HighlightFlashOverlay, TooltipProvider } from '../components';
import { changeAppUiLanguage, i18n, initI18n } from '../i18n';
import { localGet, storeGet } from '../store';
import { recordMigrationFailure, resetMigrationHealthForTests } from '../store/migration-health';
import { stubElementMethods, stubMatchMedia, stubPointerEvent } from '../testing/dom-stubs';
import { startShellHost, type ShellHost } from '../testing/shell-host';
import { DEBUG_UNLOCK_CLICKS, registerBrandMarkClick, useDebugTools } from './debug-tools';
import { registerMainWindowIntegrations, registerSectionPage, useMainWindowIntegrations, type SectionPageProps } from './integrations';
import { MainWindowApp } from './MainWindowApp';
import { openLanguageSettings } from './navigation-store';
import { resetShellForTests, useShellStore } from './shell-store';

let host: ShellHost;

beforeAll(() => initI18n('en'));
beforeEach(async () => {
  stubMatchMedia();
  stubPointerEvent();
  stubElementMethods();
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => setTimeout(() => callback(0), 0));
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  resetShellForTests();
  useMainWindowIntegrations.setState({ pages: {}, analytics: {}, storage: {}, overlays: {}, SetupWizard: undefined, openFeedbackDialog: undefined });
  useDebugTools.setState({ unlocked: false, clicks: 0, lastClickAt: 0, simulatedLanguages: null });
  host = await startShellHost({ local: { 'local.onboarding.setup.dismissedAt': 1 } });
  host.handle('get_window_frame_state', () => ({ maximized: false }));
  host.handle('get_ocr_history_size', () => ({ count: 0, bytes: 0 }));
});
afterEach(async () => {
  cleanup();
  await changeAppUiLanguage('en');
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  setTransport(null);
});

function renderMain() {
  return render(
    <TooltipProvider>
      <MainWindowApp />
      <HighlightFlashOverlay />
    </TooltipProvider>,
  );
}

function nav() {
  return within(screen.getByRole('navigation'));
}

function navButton(name: string) {
  return nav().getByRole('button', { name });
}

describe('storage: OCR history card', () => {
  it('counts kept captures (rows), shows the folder size with one decimal, and links to the OCR history settings', async () => {
    host.handle('get_ocr_history_size', () => ({ count: 9, bytes: 1536 }));
    const clearOcrHistory = vi.fn(async () => {});
    registerMainWindowIntegrations({ storage: { ocrCaptureTotal: async () => 3, clearOcrHistory } });
    renderMain();
    fireEvent.click(navButton('Settings'));
    fireEvent.click(await screen.findByRole('tab', { name: 'Storage' }));
    const card = await waitFor(() => {
      const node = document.querySelector('[data-feature-id="ocr-history-storage"]');
      expect(node).not.toBeNull();
      return node as HTMLElement;
    });
    await waitFor(() => expect(within(card).getByText('· 1.5 KB')).toBeTruthy());
    expect(card.textContent).toContain('3');
    expect(card.textContent).not.toContain('9');
  });

  it('a failed size read keeps the figures shown and logs; a failed clear logs under its own tag', async () => {
    host.handle('get_ocr_history_size', () => ({ count: 3, bytes: 2048 }));
    const clearOcrHistory = vi.fn(async () => {
      throw new Error('remove /h/a.png: Permission denied');
    });
    registerMainWindowIntegrations({ storage: { ocrCaptureTotal: async () => 3, clearOcrHistory } });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    renderMain();
    fireEvent.click(navButton('Settings'));
    fireEvent.click(await screen.findByRole('tab', { name: 'Storage' }));
    const card = () => document.querySelector('[data-feature-id="ocr-history-storage"]') as HTMLElement;
    await waitFor(() => expect(within(card()).getByText('· 2.0 KB')).toBeTruthy());

    host.handle('get_ocr_history_size', () => {
      throw new Error('Permission denied (os error 13)');
    });
    fireEvent.click(within(card()).getByRole('button', { name: 'Delete all' }));
    const dialog = await screen.findByRole('alertdialog');
    fireEvent.click(within(dialog).getAllByRole('button').at(-1) as HTMLElement);
    await waitFor(() => expect(error).toHaveBeenCalledWith('[ocr-storage] clearAll failed:', expect.any(Error)));
    await waitFor(() => expect(warn).toHaveBeenCalledWith('[ocr-storage] refresh failed:', expect.anything()));
    expect(error.mock.calls.some(([tag]) => tag === '[storage] clear failed:')).toBe(false);
    expect(within(card()).getByText('· 2.0 KB')).toBeTruthy();
    expect(card().textContent).toContain('3');
  });
});

describe('main window navigation', () => {
  it('starts on translation and shows the sections of the four groups in order', () => {
    renderMain();
    const labels = nav()
      .getAllByRole('button')
      .map((button) => button.textContent);
    expect(labels).toEqual(['Translation', 'Capsule', 'OCR', 'Services', 'Extensions', 'Library', 'Statistics', 'Workflows', 'Shortcuts', 'Settings', 'About']);
    expect(navButton('Translation').getAttribute('aria-current')).toBe('page');
  });

  it('leaving extensions with unsaved changes asks first; cancelling stays', async () => {
    function ExtensionsPage({ onUnsavedChange }: SectionPageProps) {
      return <button onClick={() => onUnsavedChange?.(true)}>edit extension</button>;
    }
    registerSectionPage('extensions', ExtensionsPage);
    renderMain();
    fireEvent.click(navButton('Extensions'));
    fireEvent.click(await screen.findByText('edit extension'));
    fireEvent.click(navButton('Library'));
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog.textContent).toContain('Discard unsaved changes?');
    fireEvent.click(within(dialog).getByText('Cancel'));
    expect(useShellStore.getState().section).toBe('extensions');
    expect(screen.queryByRole('alertdialog')).toBeNull();

    fireEvent.click(navButton('Library'));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByText('Discard changes'));
    expect(useShellStore.getState().section).toBe('library');
  });

  it('sends a screen view per section and tab change', async () => {
    const views: Array<[string, Record<string, string>]> = [];
    registerMainWindowIntegrations({ analytics: { trackScreenView: (screen, params) => void views.push([screen, params]) } });
    renderMain();
    fireEvent.click(navButton('Settings'));
    fireEvent.click(await screen.findByRole('tab', { name: 'Storage' }));
    fireEvent.click(navButton('About'));
    await waitFor(() => expect(views).toHaveLength(4));
    expect(views).toEqual([
      ['main/translation/settings', { surface: 'main', section: 'translation', tab: 'settings' }],
      ['main/settings/preferences', { surface: 'main', section: 'settings', tab: 'preferences' }],
      ['main/settings/storage', { surface: 'main', section: 'settings', tab: 'storage' }],
      ['main/about', { surface: 'main', section: 'about' }],
    ]);
  });

  it('opens each section at its top, whatever the previous one was scrolled to', async () => {
    renderMain();
    const main = screen.getByRole('main');
    main.scrollTop = 900;
    fireEvent.click(navButton('Services'));
    expect(main.scrollTop).toBe(0);
    main.scrollTop = 450;
    fireEvent.click(navButton('About'));
    expect(main.scrollTop).toBe(0);
  });

  it('keeps the workflows page once visited', async () => {
    let mounts = 0;
    function WorkflowsPage() {
      useEffect(() => {
        mounts += 1;
      }, []);
      return <div>workflow editor</div>;
    }
    registerSectionPage('workflows', WorkflowsPage);
    renderMain();
    fireEvent.click(navButton('Workflows'));
    await screen.findByText('workflow editor');
    fireEvent.click(navButton('Shortcuts'));
    fireEvent.click(navButton('Workflows'));
    expect(mounts).toBe(1);
  });

  it('a navigation width dragged beyond 250 is stored as 250', async () => {
    renderMain();
    const handle = screen.getByRole('separator');
    fireEvent.pointerDown(handle, { clientX: 200, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 400, pointerId: 1 });
    expect(screen.getByRole('navigation').style.width).toBe('250px');
    fireEvent.pointerUp(handle, { pointerId: 1 });
    await waitFor(() => expect(localGet('local.nav.width')).toBe(250));
    expect(document.documentElement.style.getPropertyValue('--app-main-content-left')).toBe('251px');
  });

  it('warns with the degraded-state toast when a store failure is recorded', async () => {
    resetMigrationHealthForTests();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    renderMain();
    act(() => recordMigrationFailure('kv', 'settings.json', 'autosave', new Error('disk full')));
    expect(await screen.findByText(/Some settings could not be loaded or saved/)).toBeTruthy();
    expect(errors).toHaveBeenCalledWith('[migration] degraded state:', expect.any(Array));
  });
});

describe('settings, preferences', () => {
  async function openSettings() {
    renderMain();
    fireEvent.click(navButton('Settings'));
    await screen.findByText('Appearance');
  }

  it('switching the language changes every visible text without a reload', async () => {
    await openSettings();
    fireEvent.click(screen.getByTestId('language-picker'));
    fireEvent.click(await screen.findByRole('option', { name: '日本語' }));
    await waitFor(() => expect(navButton('設定')).toBeTruthy());
    expect(screen.getByText('外観')).toBeTruthy();
    expect(screen.queryByText('Appearance')).toBeNull();
    await waitFor(() => expect(storeGet('app.language')).toBe('ja'));
    expect(i18n.language).toBe('ja');
  });

  it('the title bar language button opens settings with the language row highlighted for 2 s', async () => {
    renderMain();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    act(() => openLanguageSettings());
    expect(useShellStore.getState().section).toBe('settings');
    // The smooth scroll to the row takes 400 ms; the highlight follows it.
    await act(async () => void vi.advanceTimersByTime(400));
    expect(document.querySelectorAll('.vl-flash-ring')).toHaveLength(1);
    expect(screen.getByRole('listbox')).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(2_000));
    expect(document.querySelectorAll('.vl-flash-ring')).toHaveLength(0);
  });

  it('the transparency slider at 30 in the light scheme stores light 0.7 and keeps dark', async () => {
    await openSettings();
    const slider = screen.getByRole('slider', { name: 'Window transparency' });
    expect((slider as HTMLInputElement).value).toBe('18');
    fireEvent.change(slider, { target: { value: '30' } });
    expect(document.documentElement.style.getPropertyValue('--glass-bg-alpha')).toBe('0.7');
    fireEvent.pointerUp(slider);
    await waitFor(() => expect(storeGet('translation.floatOpacity')).toEqual({ dark: 0.8, light: 0.7 }));
  });

  it('launch at startup enables the autostart entry, then stores the choice', async () => {
    host.handle('plugin:autostart|enable', () => undefined);
    await openSettings();
    fireEvent.click(screen.getByRole('switch', { name: 'Launch at startup' }));
    await waitFor(() => expect(localGet('local.app.autostart')).toBe(true));
    expect(host.callsOf('plugin:autostart|enable')).toHaveLength(1);
  });

  it('a failed autostart change keeps the old value and shows its error toast', async () => {
    host.handle('plugin:autostart|enable', () => {
      throw new Error('cannot write ~/.config/autostart');
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openSettings();
    fireEvent.click(screen.getByRole('switch', { name: 'Launch at startup' }));
    expect(await screen.findByText('Launch at startup could not be changed.')).toBeTruthy();
    expect(localGet('local.app.autostart')).toBe(false);
    expect(screen.getByRole('switch', { name: 'Launch at startup' }).getAttribute('aria-checked')).toBe('false');
    expect(errors).toHaveBeenCalledWith('Failed to toggle autostart:', expect.any(Error));
  });

  it('start hidden is stored and saved at once, with a notice when switched on', async () => {
    await openSettings();
    fireEvent.click(screen.getByRole('switch', { name: 'Start hidden' }));
    expect(await screen.findByText(/stay hidden at the next start/)).toBeTruthy();
    expect(storeGet('app.startHidden')).toBe(true);
    expect((host.store.saved('settings.json')?.['app.startHidden'] as { value?: unknown })?.value).toBe(true);
  });

  it('diagnostic logging stores the level and applies it; a refusal restores it', async () => {
    host.handle('set_runtime_log_level', (args) => {
      if (args.level === 'off') throw new Error('refused');
      return { level: args.level };
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await openSettings();
    fireEvent.click(screen.getByRole('button', { name: /Developer settings/ }));
    const select = await screen.findByRole('combobox', { name: 'Diagnostic logging' });
    fireEvent.change(select, { target: { value: 'debug' } });
    await waitFor(() => expect(localGet('local.app.logLevel')).toBe('debug'));
    fireEvent.change(select, { target: { value: 'off' } });
    expect(await screen.findByText('The diagnostic logging setting could not be changed.')).toBeTruthy();
    expect(localGet('local.app.logLevel')).toBe('debug');
    expect(localGet('local.app.developerSettingsOpen')).toBe(true);
  });

  it('the feedback button opens the feedback dialog from the settings source', async () => {
    const opened: string[] = [];
    registerMainWindowIntegrations({ openFeedbackDialog: (source) => void opened.push(source) });
    await openSettings();
    const card = screen.getByText('Report a problem or share product feedback with us.').closest('.vl-setting-row') as HTMLElement;
    fireEvent.click(within(card).getByRole('button', { name: 'Send feedback' }));
    expect(opened).toEqual(['settings']);
  });
});

describe('debug tools', () => {
  it('unlock on the last click of the count within 2 s each; a longer pause starts again', async () => {
    let now = 1_000_000;
    for (let i = 0; i < DEBUG_UNLOCK_CLICKS - 2; i += 1) expect(registerBrandMarkClick((now += 500))).toBe(false);
    expect(registerBrandMarkClick((now += 2_500))).toBe(false);
    for (let i = 0; i < DEBUG_UNLOCK_CLICKS - 2; i += 1) expect(registerBrandMarkClick((now += 1_900))).toBe(false);
    expect(registerBrandMarkClick((now += 1_900))).toBe(true);

    renderMain();
    fireEvent.click(navButton('Settings'));
    expect(await screen.findByTestId('debug-tools-card')).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'Developer mode' }));
    await waitFor(() => expect(storeGet('app.developerMode')).toBe(true));
    fireEvent.click(screen.getByRole('switch', { name: 'RPC verbose' }));
    expect(window.localStorage.getItem('debug.rpc.verbose')).toBe('1');
    fireEvent.click(screen.getByText('Turn all off'));
    expect(await screen.findByText('All verbose logs are off')).toBeTruthy();
    expect(window.localStorage.getItem('debug.rpc.verbose')).toBeNull();
  });
});
