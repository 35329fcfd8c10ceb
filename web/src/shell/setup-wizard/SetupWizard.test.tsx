import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../host';
import { TooltipProvider } from '../components';
import { changeAppUiLanguage, initI18n } from '../i18n';
import { useDebugTools } from '../main-window/debug-tools';
import { useMainWindowIntegrations } from '../main-window/integrations';
import { MainWindowApp } from '../main-window/MainWindowApp';
import { openSetupWizard, resetShellForTests, useShellStore } from '../main-window/shell-store';
import { localGet, storeGet, storeSet } from '../store';
import { stubElementMethods, stubMatchMedia, stubPointerEvent } from '../testing/dom-stubs';
import { startShellHost, type ShellHost } from '../testing/shell-host';
import { installSetupWizard, type CursorScope, type SetupWizardServices } from './index';
import { CONTACT_REPLY_MS, TYPE_BACK_CHAR_MS, TYPE_BACK_DELAY_MS } from './PracticeChat';

const SELECTION = 'app:translation/selection-translate';
const INPUT = 'app:workflow/silent-input-translate-paste';
const CURSOR = 'app:workflow/cursor-translate-word';
const LABELS: Record<string, string> = { [SELECTION]: 'Selection translate', [INPUT]: 'Input translate', [CURSOR]: 'Cursor word translate' };

const bindings = () => ({ ...(storeGet<Record<string, string>>('shortcuts.bindings') ?? {}) });

function fakeServices() {
  const triggers = new Set<(event: { executableId: string }) => void>();
  const scopes = new Set<(scope: CursorScope) => void>();
  const opened: string[] = [];
  let openFails = false;
  const services: SetupWizardServices = {
    shortcuts: {
      setKeybinding: async (id, shortcut) => {
        await storeSet('shortcuts.bindings', { ...bindings(), [id]: shortcut });
        return null;
      },
      clearKeybinding: async (id) => {
        const next = bindings();
        delete next[id];
        await storeSet('shortcuts.bindings', next);
        return null;
      },
      findConflict: (shortcut, id) => Object.entries(bindings()).find(([key, value]) => value === shortcut && key !== id)?.[0] ?? null,
      pause: async () => {},
      resume: async () => {},
    },
    executable: (id) => (LABELS[id] ? { label: LABELS[id] } : null),
    subscribeCatalog: () => () => {},
    subscribeExecutableTriggers: (listener) => {
      triggers.add(listener);
      return () => void triggers.delete(listener);
    },
    subscribeCursorScope: (listener) => {
      scopes.add(listener);
      return () => void scopes.delete(listener);
    },
    openUrl: async (url) => {
      if (openFails) throw new Error('no handler');
      opened.push(url);
    },
    systemLanguages: () => ['en-US'],
    releaseSettings: () => ({
      releaseHost: 'https://downloads.test',
      siteUrl: 'https://site.test',
      pages: { home: 'https://site.test/', download: 'https://site.test/download', changelog: '/changelog' },
      links: { github: 'https://site.test/github', telegram: 'https://t.test/velnor', x: 'https://x.test/velnor' },
    }),
  };
  return {
    services,
    opened,
    failOpening: () => void (openFails = true),
    trigger: (executableId: string) => act(() => triggers.forEach((listener) => listener({ executableId }))),
    scope: (scope: CursorScope) => act(() => scopes.forEach((listener) => listener(scope))),
  };
}

let host: ShellHost;
let fake: ReturnType<typeof fakeServices>;

async function start(local: Record<string, unknown> = {}, settings: Record<string, unknown> = {}) {
  host = await startShellHost({ local, settings });
  host.handle('get_window_frame_state', () => ({ maximized: false }));
  host.handle('get_ocr_history_size', () => ({ count: 0, bytes: 0 }));
  host.handle('plugin:autostart|is_enabled', () => false);
}

function renderMain() {
  return render(
    <TooltipProvider>
      <MainWindowApp />
    </TooltipProvider>,
  );
}

const wizard = () => screen.queryByTestId('setup-wizard');
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const missingList = () => screen.queryByRole('region', { name: /left to do/ });

beforeAll(() => initI18n('en'));
beforeEach(() => {
  stubMatchMedia();
  stubPointerEvent();
  stubElementMethods();
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => setTimeout(() => callback(0), 0));
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  resetShellForTests();
  useMainWindowIntegrations.setState({ pages: {}, analytics: {}, storage: {}, overlays: {}, SetupWizard: undefined });
  useDebugTools.setState({ simulatedLanguages: null });
  fake = fakeServices();
  installSetupWizard(fake.services);
});
afterEach(async () => {
  cleanup();
  await changeAppUiLanguage('en');
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  setTransport(null);
});

describe('first-run display', () => {
  it('a first start shows the wizard instead of the navigation; "Set up later" on step 2 ends it for good', async () => {
    await start();
    renderMain();
    expect(wizard()).not.toBeNull();
    expect(screen.queryByRole('navigation')).toBeNull();
    expect(screen.getByText('Step 1 of 3')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Set up later' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();

    fireEvent.click(button('Continue'));
    expect(screen.getByText('Step 2 of 3')).toBeTruthy();
    fireEvent.click(button('Set up later'));
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog.textContent).toContain('Finish the setup later?');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Set up later' }));

    await waitFor(() => expect(screen.queryByRole('navigation')).not.toBeNull());
    expect(typeof localGet('local.onboarding.setup.dismissedAt')).toBe('number');
    expect(useShellStore.getState().section).toBe('services');

    // The next start finds the stored time.
    cleanup();
    resetShellForTests();
    renderMain();
    expect(wizard()).toBeNull();
    expect(screen.queryByRole('navigation')).not.toBeNull();
  });

  it('Continue stays disabled on the selection step until both shortcuts were really used', async () => {
    await start();
    renderMain();
    fireEvent.click(button('Continue'));
    expect(button('Continue').disabled).toBe(true);
    expect(within(missingList()!).getAllByRole('listitem').map((item) => item.textContent)).toEqual([
      'Set a shortcut for translating a selection and try it once',
      'Set a shortcut for translating what you type and try it in the chat',
    ]);

    // Triggering without a binding counts for nothing.
    fake.trigger(SELECTION);
    expect(missingList()!.textContent).toContain('2 things left to do');

    await act(() => storeSet('shortcuts.bindings', { [SELECTION]: 'Ctrl+Alt+Y', [INPUT]: 'Ctrl+Alt+I' }));
    expect(within(missingList()!).getAllByRole('listitem').map((item) => item.textContent)).toEqual([
      'Select some text and press the selection shortcut once',
      'Translate your message in the chat and send it',
    ]);
    fake.trigger(SELECTION);
    await waitFor(() => expect(localGet('local.onboarding.setup.progress')).toEqual({ selectionTranslateShortcut: 'handled' }));
    expect(missingList()!.textContent).toContain('1 thing left to do');

    // The input translation ran in the composer and replaced its text.
    const composer = screen.getByRole('textbox', { name: 'Your message' }) as HTMLTextAreaElement;
    composer.focus();
    fake.trigger(INPUT);
    fireEvent.change(composer, { target: { value: 'Sí, estaré allí a las siete.' } });
    fireEvent.keyDown(composer, { key: 'Enter' });
    await waitFor(() => expect(button('Continue').disabled).toBe(false));
    expect(missingList()).toBeNull();
    expect(localGet('local.onboarding.setup.progress')).toEqual({ selectionTranslateShortcut: 'handled', inputTranslateShortcut: 'handled' });
  });

  it('a progress that says "handled" for all three lets the user through, unless a shortcut is changed', async () => {
    await start(
      { 'local.onboarding.setup.progress': { selectionTranslateShortcut: 'handled', inputTranslateShortcut: 'handled', cursorLookupShortcut: 'handled' } },
      { 'shortcuts.bindings': { [SELECTION]: 'Ctrl+Alt+Y', [INPUT]: 'Ctrl+Alt+I', [CURSOR]: 'Ctrl+Alt+L' } },
    );
    renderMain();
    fireEvent.click(button('Continue'));
    expect(button('Continue').disabled).toBe(false);
    fireEvent.click(button('Continue'));
    expect(screen.getByText('Step 3 of 3')).toBeTruthy();
    expect(button('Finish').disabled).toBe(false);

    // Clearing the cursor lookup shortcut takes it out of the progress.
    fireEvent.keyDown(screen.getByTestId(`shortcut-field-${CURSOR}`), { key: 'Backspace' });
    await waitFor(() => expect(button('Finish').disabled).toBe(true));
    expect(within(missingList()!).getAllByRole('listitem').map((item) => item.textContent)).toEqual([
      'Set a cursor lookup shortcut and look up a sentence once',
    ]);
    await waitFor(() => expect(localGet<Record<string, string>>('local.onboarding.setup.progress').cursorLookupShortcut).toBeUndefined());
  });

  it('after its shortcut changed, the input translation running is not enough: its message must be sent', async () => {
    await start(
      { 'local.onboarding.setup.progress': { selectionTranslateShortcut: 'handled', inputTranslateShortcut: 'handled' } },
      { 'shortcuts.bindings': { [SELECTION]: 'Ctrl+Alt+Y', [INPUT]: 'Ctrl+Alt+I' } },
    );
    renderMain();
    fireEvent.click(button('Continue'));
    expect(button('Continue').disabled).toBe(false);
    fireEvent.keyDown(screen.getByTestId(`shortcut-field-${INPUT}`), { key: 'Backspace' });
    await waitFor(() => expect(button('Continue').disabled).toBe(true));
    await act(() => fake.services.shortcuts.setKeybinding(INPUT, 'Ctrl+Alt+J'));
    fake.trigger(INPUT);
    expect(within(missingList()!).getAllByRole('listitem').map((item) => item.textContent)).toEqual(['Translate your message in the chat and send it']);
    expect(button('Continue').disabled).toBe(true);
  });

  it('the cursor step is done when a lookup switches to the sentence while the shortcut has a binding', async () => {
    await start(
      { 'local.onboarding.setup.progress': { selectionTranslateShortcut: 'handled', inputTranslateShortcut: 'handled' } },
      { 'shortcuts.bindings': { [SELECTION]: 'Ctrl+Alt+Y', [INPUT]: 'Ctrl+Alt+I', [CURSOR]: 'Ctrl+Alt+L' } },
    );
    renderMain();
    fireEvent.click(button('Continue'));
    fireEvent.click(button('Continue'));
    expect(screen.getByText('Cursor lookup')).toBeTruthy();
    expect(screen.getByTestId('practice-video').textContent).toContain('faro');
    fake.scope('word');
    expect(button('Finish').disabled).toBe(true);
    fake.scope('sentence');
    expect(button('Finish').disabled).toBe(false);
  });

  it('Finish stores the time and shows the completion screen with the community links', async () => {
    await start(
      { 'local.onboarding.setup.progress': { selectionTranslateShortcut: 'handled', inputTranslateShortcut: 'handled', cursorLookupShortcut: 'handled' } },
      { 'shortcuts.bindings': { [SELECTION]: 'Ctrl+Alt+Y', [INPUT]: 'Ctrl+Alt+I', [CURSOR]: 'Ctrl+Alt+L' } },
    );
    renderMain();
    fireEvent.click(button('Continue'));
    fireEvent.click(button('Continue'));
    fireEvent.click(button('Finish'));
    const completion = await screen.findByTestId('wizard-completion');
    expect(typeof localGet('local.onboarding.setup.completedAt')).toBe('number');
    expect(completion.textContent).toContain('Translate anything on screen');
    fireEvent.click(within(completion).getByRole('button', { name: /Telegram/ }));
    await waitFor(() => expect(fake.opened).toEqual(['https://t.test/velnor']));
    fake.failOpening();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fireEvent.click(within(completion).getByRole('button', { name: /X/ }));
    expect(await screen.findByText('The link could not be opened.')).toBeTruthy();

    fireEvent.click(within(completion).getByRole('button', { name: 'Start using Velnor' }));
    await waitFor(() => expect(screen.queryByRole('navigation')).not.toBeNull());
    expect(useShellStore.getState().section).toBe('services');
  });

  it('when local.json cannot be written, it says so and lets the user leave for this run', async () => {
    await start();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    host.store.failWhen((command, args) => (command === 'plugin:store|set' && String(args.key).startsWith('local.onboarding.setup.') ? 'disk full' : undefined));
    renderMain();
    fireEvent.click(button('Continue'));
    fireEvent.click(button('Set up later'));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Set up later' }));
    const alert = await screen.findByText('Your choice could not be saved. Please try again.');
    expect(wizard()).not.toBeNull();
    expect(errors.mock.calls.some(([message]) => message === '[onboarding] failed to dismiss setup:')).toBe(true);

    fireEvent.click(within(alert.closest('[role="alert"]') as HTMLElement).getByRole('button', { name: 'Continue without saving' }));
    await waitFor(() => expect(screen.queryByRole('navigation')).not.toBeNull());
    expect(localGet('local.onboarding.setup.dismissedAt')).toBeNull();
    expect(useShellStore.getState().wizardPutOffForRun).toBe(true);
  });
});

describe('language step', () => {
  it('choosing Japanese in the first-run display also sets the target languages', async () => {
    await start();
    renderMain();
    fireEvent.change(screen.getByRole('combobox', { name: 'Interface language' }), { target: { value: 'ja' } });
    await waitFor(() => expect(storeGet('translation.defaultTargetLang')).toBe('ja'));
    expect(storeGet('translation.alternateTargetLang')).toBe('en');
    expect(storeGet('app.language')).toBe('ja');
    await waitFor(() => expect(screen.getByText('ステップ 1 / 3')).toBeTruthy());
  });

  it('a reconfiguration keeps the target languages, shows "Exit wizard" and returns to the preferences', async () => {
    await start({ 'local.onboarding.setup.dismissedAt': 1 }, { 'translation.defaultTargetLang': 'fr', 'translation.alternateTargetLang': 'de' });
    renderMain();
    act(() => openSetupWizard());
    fireEvent.change(screen.getByRole('combobox', { name: 'Interface language' }), { target: { value: 'ja' } });
    await waitFor(() => expect(storeGet('app.language')).toBe('ja'));
    await waitFor(() => expect(screen.getByRole('button', { name: 'ウィザードを終了' })).toBeTruthy());
    expect(storeGet('translation.defaultTargetLang')).toBe('fr');
    expect(storeGet('translation.alternateTargetLang')).toBe('de');
    fireEvent.click(screen.getByRole('button', { name: 'ウィザードを終了' }));
    await waitFor(() => expect(screen.queryByRole('navigation')).not.toBeNull());
    expect(useShellStore.getState()).toMatchObject({ section: 'settings', tabs: { settings: 'preferences' } });
  });
});

describe('selection step languages', () => {
  it('a target choice marks the alternate handled only when it moved the alternate; an alternate choice always does', async () => {
    await start({}, { 'translation.defaultTargetLang': 'en', 'translation.alternateTargetLang': 'es' });
    renderMain();
    fireEvent.click(button('Continue'));
    const progress = () => localGet<Record<string, string>>('local.onboarding.setup.progress');
    fireEvent.change(screen.getByRole('combobox', { name: 'Target language' }), { target: { value: 'fr' } });
    await waitFor(() => expect(storeGet('translation.defaultTargetLang')).toBe('fr'));
    expect(storeGet('translation.alternateTargetLang')).toBe('es');
    expect(progress().alternateTargetLang).toBeUndefined();

    fireEvent.change(screen.getByRole('combobox', { name: 'Target language' }), { target: { value: 'es' } });
    await waitFor(() => expect(progress().alternateTargetLang).toBe('handled'));
    expect(storeGet('translation.alternateTargetLang')).toBe('en');
    expect((screen.getByRole('combobox', { name: 'Alternate target language' }) as HTMLSelectElement).value).toBe('en');
    // The contact now writes in what the user's English is translated into.
    expect(screen.getByRole('list', { name: 'Practice chat' }).textContent).toContain('¡Hola!');
  });
});

describe('practice chat', () => {
  it('an untranslated message gets the answer that it cannot be read and comes back into the composer', async () => {
    await start();
    renderMain();
    fireEvent.click(button('Continue'));
    vi.useFakeTimers();
    const composer = screen.getByRole('textbox', { name: 'Your message' }) as HTMLTextAreaElement;
    const prepared = composer.value;
    expect(prepared).toBe("Yes, I'll be there at seven and bring the book.");
    fireEvent.keyDown(composer, { key: 'Enter', shiftKey: true });
    expect(composer.value).toBe(prepared);
    fireEvent.click(button('Send'));
    expect(composer.value).toBe('');
    const chat = screen.getByRole('list', { name: 'Practice chat' });
    act(() => void vi.advanceTimersByTime(CONTACT_REPLY_MS));
    expect(chat.lastElementChild?.textContent).toBe('Perdona, no puedo leer eso. ¿Me lo escribes en español?');
    act(() => void vi.advanceTimersByTime(TYPE_BACK_DELAY_MS + TYPE_BACK_CHAR_MS * 3));
    expect(composer.value).toBe('Yes');
    act(() => void vi.advanceTimersByTime(TYPE_BACK_CHAR_MS * prepared.length));
    expect(composer.value).toBe(prepared);
  });

  it('typing stops the typing-back', async () => {
    await start();
    renderMain();
    fireEvent.click(button('Continue'));
    vi.useFakeTimers();
    const composer = screen.getByRole('textbox', { name: 'Your message' }) as HTMLTextAreaElement;
    fireEvent.click(button('Send'));
    act(() => void vi.advanceTimersByTime(CONTACT_REPLY_MS + TYPE_BACK_DELAY_MS + TYPE_BACK_CHAR_MS * 4));
    fireEvent.change(composer, { target: { value: 'Ye!' } });
    act(() => void vi.advanceTimersByTime(TYPE_BACK_CHAR_MS * 100));
    expect(composer.value).toBe('Ye!');
  });
});
