import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { stubMatchMedia, stubPointerEvent } from '../../shell/testing/dom-stubs';
import { startShellHost, type ShellHost } from '../../shell/testing/shell-host';
import { localGet, storeGet, storeSet } from '../../shell/store';
import type { OcrService } from '../registry/registry';
import { fakeService } from '../testing/fakes';

const h = vi.hoisted(() => ({
  services: [] as OcrService[],
  bus: [] as Array<{ id: string; args: unknown }>,
  answers: {} as Record<string, (args: unknown) => unknown>,
}));
vi.mock('../../command-bus', () => ({
  commandBus: {
    execute: async (id: string, args: unknown) => {
      h.bus.push({ id, args });
      return h.answers[id] ? h.answers[id](args) : null;
    },
  },
}));
vi.mock('../../shell/bootstrap/command-bus-ready', () => ({ waitForMainCommandBusReady: async () => {} }));
vi.mock('../registry', async () => {
  const registry = await vi.importActual<typeof import('../registry/registry')>('../registry/registry');
  const { registryOf } = await vi.importActual<typeof import('../testing/fakes')>('../testing/fakes');
  const r = registryOf(() => h.services);
  Object.assign(r, { ensureNativeLanguagesLoaded: async () => {} });
  return { ...registry, recognizeRegistry: r };
});

import { toast } from '../../shell/notify/toast';
import { OcrWindowPage } from './OcrWindowPage';
import { useOcrStore } from '../store/ocrStore';
import { resetOcrPinnedForTests } from './pin';

let host: ShellHost;

beforeAll(async () => {
  stubMatchMedia();
  stubPointerEvent();
  await initI18n('en');
});
beforeEach(async () => {
  h.services = [];
  h.bus = [];
  h.answers = {};
  useOcrStore.getState().reset();
  host = await startShellHost({ window: 'ocr' });
  for (const cmd of ['hide_window', 'delete_temp_file', 'set_ocr_auto_hide', 'set_ocr_pinned', 'set_window_topmost']) host.handle(cmd, () => null);
  host.handle('get_ocr_pinned', () => false);
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  // Toasts live in the library's module state; one left over would outlive its page.
  toast.dismiss();
  cleanup();
  vi.restoreAllMocks();
  resetOcrPinnedForTests();
});

describe('OCR window page', () => {
  it('without services the service menu offers only, and selects, "No OCR capability configured"', async () => {
    render(<OcrWindowPage />);
    const menu = (await screen.findByTestId('ocr-service')) as HTMLSelectElement;
    expect([...menu.options].map((o) => o.textContent)).toEqual(['No OCR capability configured']);
    expect(menu.selectedOptions[0].textContent).toBe('No OCR capability configured');
  });

  it('Escape hides the window and deletes the clipboard images, not the screenshots', async () => {
    h.services = [fakeService('native:windows-ocr', 'native', async () => ({ text: '' }))];
    const store = useOcrStore.getState();
    store.setAppendModeEnabled(true);
    const entry = (sessionId: number, imagePath: string, sourceKind: string) => ({
      sessionId, captureId: `C${sessionId}`, imagePath, imageWidth: 1, imageHeight: 1, status: 'done' as const, text: 'x', recognizeError: null,
      qrCodes: null, regions: null, serviceId: 'native:windows-ocr', lang: 'auto', sourceKind, elapsedMs: null, fromCache: false,
    });
    store.filmstripQueueCaptures([entry(1, '/tmp/ocr-1-cropped.bmp', 'screenshot'), entry(2, '/tmp/ocr-clip-2.bmp', 'clipboard-image'), entry(3, '/tmp/ocr-clip-3.bmp', 'clipboard-image')]);
    render(<OcrWindowPage />);
    await act(async () => {
      fireEvent.keyDown(window, { key: 'Escape' });
    });
    await waitFor(() => expect(host.callsOf('hide_window')).toEqual([{ label: 'ocr' }]));
    expect(host.callsOf('delete_temp_file')).toEqual([{ path: '/tmp/ocr-clip-2.bmp' }, { path: '/tmp/ocr-clip-3.bmp' }]);
    expect(useOcrStore.getState().captures).toHaveLength(3);
  });

  it('a drop from the file manager shows the drop frame while over, and imports only the images', async () => {
    render(<OcrWindowPage />);
    await screen.findByTestId('ocr-service');
    await waitFor(async () => {
      await host.emitEvent('webview:file-drag-over', null);
      expect(screen.getByText('Drop images to recognize')).toBeTruthy();
    });
    await act(async () => host.emitEvent('webview:file-drop', { paths: ['/home/u/a.PNG', '/home/u/notes.txt'] }));
    await waitFor(() => expect(h.bus.find((c) => c.id === 'ocr.importDroppedFiles')?.args).toEqual({ paths: ['/home/u/a.PNG'] }));
    expect(screen.queryByText('Drop images to recognize')).toBeNull();
  });

  it('shows the text of a finished recognition, and an error in words', async () => {
    h.services = [fakeService('native:windows-ocr', 'native', async () => ({ text: '' }), ['auto', 'en'])];
    useOcrStore.getState().beginCapture(1, '/tmp/a.bmp', 10, 10, 'native:windows-ocr', 'auto');
    useOcrStore.getState().setRecognizeResult('hello', null, 850);
    render(<OcrWindowPage />);
    expect(((await screen.findByTestId('ocr-text')) as HTMLTextAreaElement).value).toBe('hello');
    expect(screen.getByTestId('ocr-status').textContent).toBe('5 chars');
    await act(async () => useOcrStore.getState().setRecognizeError({ kind: 'recognize_timeout', timeoutMs: 30000 }));
    expect(screen.getByRole('alert').querySelector('.ocr-error__message')?.textContent).toBe('Recognition timed out after 30 seconds. Try a smaller area or retry.');
    expect(h.bus.map((c) => c.id)).toContain('ocr.getStateSnapshot');
  });
});

const NATIVE = 'native:windows-ocr';
const busCalls = (id: string) => h.bus.filter((c) => c.id === id).map((c) => c.args);
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

/** A finished recognition of a screenshot showing `text`. */
function showResult(text: string, sourceKind = 'screenshot') {
  h.services = [fakeService(NATIVE, 'native', async () => ({ text: '' }), ['auto', 'en'])];
  const store = useOcrStore.getState();
  store.beginCapture(1, '/tmp/ocr-1.png', 400, 200, NATIVE, 'auto', sourceKind, 'C1');
  store.setRecognizeResult(text, null, 850);
}

async function renderPage() {
  render(<OcrWindowPage />);
  await screen.findByTestId('ocr-service');
  await waitFor(() => expect(host.callsOf('get_ocr_pinned')).toHaveLength(1));
}

describe('OCR window pin', () => {
  it('a stored pin puts the window on top at start and again on every focus gain', async () => {
    host.handle('get_ocr_pinned', () => true);
    await renderPage();
    await waitFor(() => expect(host.callsOf('set_window_topmost')).toEqual([{ label: 'ocr', topmost: true }]));
    expect(button('Unpin').getAttribute('aria-pressed')).toBe('true');
    await waitFor(async () => {
      await host.emitEvent('window:focus', null);
      expect(host.callsOf('set_window_topmost').length).toBeGreaterThan(1);
    });
    expect(host.callsOf('set_window_topmost').every((c) => c.topmost === true)).toBe(true);

    await act(async () => fireEvent.click(button('Unpin')));
    await waitFor(() => expect(host.callsOf('set_ocr_pinned')).toEqual([{ pinned: false }]));
    expect(host.callsOf('set_window_topmost').at(-1)).toEqual({ label: 'ocr', topmost: false });
    const before = host.callsOf('set_window_topmost').length;
    await act(async () => host.emitEvent('window:focus', null));
    expect(host.callsOf('set_window_topmost')).toHaveLength(before);
    expect(button('Pin')).toBeTruthy();
  });

  it('a failed pin keeps the window unpinned and says so', async () => {
    host.handle('set_ocr_pinned', () => {
      throw new Error('store locked');
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await renderPage();
    await act(async () => fireEvent.click(button('Pin')));
    await waitFor(() => expect(logged).toHaveBeenCalledWith('[ocr] toggle pin failed:', expect.any(Error)));
    expect(host.callsOf('set_window_topmost')).toEqual([]);
    expect(button('Pin').getAttribute('aria-pressed')).toBe('false');
    await screen.findByText('Something went wrong. Please try again.');
  });
});

describe('OCR window toolbar', () => {
  it('the more menu switches auto-copy, auto-hide (sent to the host) and the regions', async () => {
    await renderPage();
    await waitFor(() => expect(host.callsOf('set_ocr_auto_hide')).toEqual([{ enabled: false }]));
    fireEvent.click(button('More Options'));
    const menu = screen.getByRole('menu', { name: 'More Options' });
    const toggle = (name: string) => act(async () => fireEvent.click(within(menu).getByRole('menuitemcheckbox', { name: new RegExp(`^${name}`) })));
    await toggle('Auto-copy after recognition');
    await toggle('Auto-hide on blur');
    await toggle('Show regions');
    expect([storeGet('ocr.autoCopy'), storeGet('ocr.autoHide'), storeGet('ocr.showRegions')]).toEqual([true, true, false]);
    await waitFor(() => expect(host.callsOf('set_ocr_auto_hide')).toEqual([{ enabled: false }, { enabled: true }]));
  });

  it('maximises and restores, from the button and a title-bar double click', async () => {
    let maximized = false;
    host.handle('toggle_window_maximize', () => ({ maximized: (maximized = !maximized) }));
    await renderPage();
    await act(async () => fireEvent.click(button('Maximize')));
    await screen.findByRole('button', { name: 'Restore' });
    await act(async () => fireEvent.doubleClick(screen.getByTestId('ocr-service').closest('header')!));
    await screen.findByRole('button', { name: 'Maximize' });
    await act(async () => fireEvent.doubleClick(screen.getByTestId('ocr-service')));
    expect(host.callsOf('toggle_window_maximize')).toEqual([{ label: 'ocr' }, { label: 'ocr' }]);
  });

  it('open settings shows main, then asks it for the OCR settings', async () => {
    host.handle('show_main_window', () => null);
    await renderPage();
    fireEvent.click(button('More Options'));
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: 'Open Settings' })));
    await waitFor(() => expect(busCalls('window.openOcrSettings')).toHaveLength(1));
    expect(host.callsOf('show_main_window')).toHaveLength(1);
  });

  it('hides and shows the image panel', async () => {
    await renderPage();
    expect(screen.getByTestId('ocr-image-panel')).toBeTruthy();
    await act(async () => fireEvent.click(button('Hide screenshot')));
    expect(screen.queryByTestId('ocr-image-panel')).toBeNull();
    expect(storeGet('ocr.showImage')).toBe(false);
    await act(async () => fireEvent.click(button('Show screenshot')));
    expect(screen.getByTestId('ocr-image-panel')).toBeTruthy();
  });

  it('leaving multi-image mode with other captures asks first, then deletes their clipboard copies', async () => {
    showResult('one', 'clipboard-image');
    const store = useOcrStore.getState();
    store.setAppendModeEnabled(true);
    store.filmstripAddCapture({ ...store.captures[0], sessionId: 2, captureId: 'C2', imagePath: '/tmp/ocr-clip-2.bmp', sourceKind: 'clipboard-image' });
    store.filmstripSelect(0);
    await renderPage();
    await act(async () => fireEvent.click(button('Multi-image Mode')));
    const dialog = screen.getByRole('alertdialog');
    expect(within(dialog).getByText('Exiting will clear the current image list')).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Exit and clear' })));
    await waitFor(() => expect(useOcrStore.getState().appendMode).toBe(false));
    expect(host.callsOf('delete_temp_file')).toEqual([{ path: '/tmp/ocr-clip-2.bmp' }]);
    expect(storeGet('ocr.appendMode')).toBe(false);
  });
});

describe('OCR window action bar', () => {
  it('the text tools replace the text and are off without text', async () => {
    showResult('  first line  \nsecond   line\n\n');
    await renderPage();
    fireEvent.click(button('Text Tools'));
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: 'Merge lines' })));
    expect(useOcrStore.getState().text).toBe('first line second line');
    expect(((await screen.findByTestId('ocr-text')) as HTMLTextAreaElement).value).toBe('first line second line');
    await act(async () => useOcrStore.getState().setText(''));
    expect(button('Text Tools').disabled).toBe(true);
    expect(button('Copy').disabled).toBe(true);
    expect(button('Translate').disabled).toBe(true);
  });

  it('translate hands the text to the translation panel with the default target language', async () => {
    await storeSet('translation.defaultTargetLang', 'de');
    showResult('Hallo');
    await renderPage();
    await act(async () => fireEvent.click(button('Translate')));
    expect(busCalls('translate.panel.translateText')).toEqual([{ text: 'Hallo', sourceLang: null, targetLang: 'de', trigger: 'ocr', translationOrigin: 'ocr_capture' }]);
  });

  it('copy shows its copied state for 2000 ms', async () => {
    host.handle('write_clipboard', () => null);
    showResult('copy me');
    await renderPage();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await act(async () => {
        fireEvent.click(button('Copy'));
        for (let i = 0; i < 10; i += 1) await Promise.resolve();
      });
      expect(host.callsOf('write_clipboard')).toEqual([{ text: 'copy me' }]);
      expect(button('Copied').dataset.copied).toBe('true');
      act(() => vi.advanceTimersByTime(1999));
      expect(button('Copied')).toBeTruthy();
      act(() => vi.advanceTimersByTime(1));
      expect(button('Copy').dataset.copied).toBeUndefined();
    } finally {
      vi.useRealTimers();
    }
  });

  it('clear deletes the clipboard copy and empties the result; it is off with nothing shown', async () => {
    showResult('x', 'clipboard-image');
    await renderPage();
    await act(async () => fireEvent.click(button('Clear')));
    expect(host.callsOf('delete_temp_file')).toEqual([{ path: '/tmp/ocr-1.png' }]);
    expect(useOcrStore.getState().imagePath).toBeNull();
    expect(button('Clear').disabled).toBe(true);
  });

  it('re-recognize is off while recognizing; the cached badge recognises afresh', async () => {
    showResult('cached');
    await act(async () => useOcrStore.getState().setRecognizeResult('cached', null, 5, true));
    await renderPage();
    expect(screen.queryByTestId('ocr-elapsed')).toBeNull();
    h.answers['ocr.reRecognize'] = () => new Promise(() => {});
    await act(async () => fireEvent.click(screen.getByTestId('ocr-cached')));
    expect(busCalls('ocr.reRecognize')).toEqual([expect.objectContaining({ forceRefresh: true, serviceId: NATIVE, captureId: 'C1' })]);
    expect(button('Re-recognize').disabled).toBe(true);
  });

  it('shows no action bar and offers the settings without a service', async () => {
    host.handle('show_main_window', () => null);
    await act(async () => useOcrStore.getState().setNoService());
    await renderPage();
    expect(screen.queryByRole('button', { name: 'Translate' })).toBeNull();
    await act(async () => fireEvent.click(button('Go to Settings')));
    await waitFor(() => expect(busCalls('window.openOcrSettings')).toHaveLength(1));
  });
});

describe('OCR window imports', () => {
  it('one picked file over a shown result asks first; two do not', async () => {
    showResult('shown');
    let picked = ['/home/u/a.png'];
    host.handle('plugin:dialog|open', () => picked);
    h.answers['ocr.importFiles'] = () => ({ target: 'single', importedCount: 1 });
    await renderPage();
    const importMenu = async (entry: string) => {
      fireEvent.click(button('Import Images'));
      await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: entry })));
    };
    await importMenu('Import Images');
    const dialog = await screen.findByRole('alertdialog');
    expect(busCalls('ocr.importFiles')).toEqual([]);
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Continue import' })));
    expect(busCalls('ocr.importFiles')).toEqual([{ paths: ['/home/u/a.png'] }]);
    await screen.findByText('Imported 1 image');

    picked = ['/home/u/b.png', '/home/u/c.png'];
    h.answers['ocr.importFiles'] = () => ({ target: 'multi', importedCount: 2 });
    await importMenu('Import Images');
    await screen.findByText('Imported 2 images to the current list');
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('the clipboard entry says what it found', async () => {
    h.answers['ocr.importClipboardImages'] = () => ({ importedCount: 0 });
    await renderPage();
    fireEvent.click(button('Import Images'));
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: 'Import Clipboard Image' })));
    await screen.findByText('No image found in the clipboard');
    h.answers['ocr.importClipboardImages'] = () => ({ importedCount: 2 });
    fireEvent.click(button('Import Images'));
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: 'Import Clipboard Image' })));
    await screen.findByText('Imported 2 images from the clipboard');
  });

  it('Ctrl+V without clipboard images pastes the clipboard text over the selection', async () => {
    showResult('hello world');
    host.handle('read_clipboard', () => 'brave new');
    h.answers['ocr.importClipboardImages'] = () => ({ importedCount: 0 });
    await renderPage();
    const box = (await screen.findByTestId('ocr-text')) as HTMLTextAreaElement;
    box.focus();
    box.setSelectionRange(6, 11);
    await act(async () => fireEvent.keyDown(box, { key: 'v', ctrlKey: true }));
    await waitFor(() => expect(useOcrStore.getState().text).toBe('hello brave new'));
    expect(busCalls('ocr.importClipboardImages')).toHaveLength(1);
  });

  it.each([
    [['/a/notes.txt'], [], 'No importable images detected'],
    [['/a/1.png', '/a/2.JPG', '/a/3.webp', '/a/notes.txt'], ['/a/1.png', '/a/2.JPG', '/a/3.webp'], 'Ignored 1 non-image files'],
  ])('a drop of %j imports %j and says %j', async (dropped, imported, message) => {
    h.answers['ocr.importDroppedFiles'] = (args) => ({ target: 'multi', importedCount: (args as { paths: string[] }).paths.length });
    await renderPage();
    // The drop listener is in place once a drag over shows the frame.
    await waitFor(async () => {
      await host.emitEvent('webview:file-drag-over', null);
      expect(screen.getByTestId('ocr-drop-frame')).toBeTruthy();
    });
    await act(async () => host.emitEvent('webview:file-drop', { paths: dropped }));
    await screen.findByText(message);
    expect(busCalls('ocr.importDroppedFiles')).toEqual(imported.length ? [{ paths: imported }] : []);
  });
});

describe('OCR window failures', () => {
  const fail = () => {
    throw new Error('host refused');
  };
  it.each<[string, () => void, () => unknown, string, string]>([
    ['close', () => host.handle('hide_window', fail), async () => fireEvent.click(button('Close')), '[ocr] close failed:', 'Something went wrong. Please try again.'],
    ['Escape', () => host.handle('hide_window', fail), async () => fireEvent.keyDown(window, { key: 'Escape' }), '[ocr] hide window failed:', 'Something went wrong. Please try again.'],
    ['maximise', () => host.handle('toggle_window_maximize', fail), async () => fireEvent.click(button('Maximize')), '[ocr] toggle maximize failed:', 'Something went wrong. Please try again.'],
    [
      'open settings',
      () => host.handle('show_main_window', fail),
      async () => {
        fireEvent.click(button('More Options'));
        fireEvent.click(screen.getByRole('menuitem', { name: 'Open Settings' }));
      },
      '[ocr] open settings failed:',
      'Something went wrong. Please try again.',
    ],
    ['translate', () => (h.answers['translate.panel.translateText'] = fail), async () => fireEvent.click(button('Translate')), '[ocr] translate failed:', 'Something went wrong. Please try again.'],
    ['file picker', () => host.handle('plugin:dialog|open', fail), async () => (fireEvent.click(button('Import Images')), fireEvent.click(screen.getByRole('menuitem', { name: 'Import Images' }))), '[ocr] open file picker failed:', 'Failed to open file picker'],
    [
      'file import',
      () => (host.handle('plugin:dialog|open', () => ['/a/1.png', '/a/2.png']), (h.answers['ocr.importFiles'] = fail)),
      async () => (fireEvent.click(button('Import Images')), fireEvent.click(screen.getByRole('menuitem', { name: 'Import Images' }))),
      '[ocr] import files failed:',
      'Failed to import images',
    ],
    [
      'clipboard menu import',
      () => (h.answers['ocr.importClipboardImages'] = fail),
      async () => (fireEvent.click(button('Import Images')), fireEvent.click(screen.getByRole('menuitem', { name: 'Import Clipboard Image' }))),
      '[ocr] import clipboard failed:',
      'Failed to import clipboard image',
    ],
    ['Ctrl+V import', () => (h.answers['ocr.importClipboardImages'] = fail), async () => fireEvent.keyDown(window, { key: 'v', ctrlKey: true }), '[ocr] paste import failed:', 'Failed to import clipboard image'],
    ['drop import', () => (h.answers['ocr.importDroppedFiles'] = fail), () => host.emitEvent('webview:file-drop', { paths: ['/a/1.png'] }), '[ocr] import dropped files failed:', 'Failed to import dropped images'],
  ])('%s: logs its line and shows its toast', async (_name, arrange, act_, line, message) => {
    showResult('some text');
    arrange();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await renderPage();
    await waitFor(async () => {
      if (!logged.mock.calls.some((c) => c[0] === line)) {
        await act(async () => {
          await act_();
        });
      }
      expect(logged).toHaveBeenCalledWith(line, expect.any(Error));
    });
    await screen.findByText(message);
    expect(screen.getByTestId('ocr-text')).toBeTruthy();
  });
});

describe('OCR window divider', () => {
  it('stores the dropped ratio, and dragging the panel under 140 px hides it', async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 1000, height: 600, x: 0, y: 0, top: 0, left: 0, right: 1000, bottom: 600, toJSON: () => ({}) });
    showResult('text');
    await renderPage();
    const divider = screen.getByTestId('ocr-divider');
    expect(screen.getByTestId('ocr-image-panel').style.width).toBe('500px');
    await act(async () => {
      fireEvent.pointerDown(divider, { button: 0, clientX: 500, pointerId: 1 });
      fireEvent.pointerMove(window, { clientX: 900, pointerId: 1 });
    });
    expect(screen.getByTestId('ocr-image-panel').style.width).toBe('700px');
    await act(async () => {
      fireEvent.pointerMove(window, { clientX: 300, pointerId: 1 });
      fireEvent.pointerUp(window, { clientX: 300, pointerId: 1 });
    });
    await waitFor(() => expect(localGet('local.ocr.imageRatio')).toBe(0.3));
    expect(screen.getByTestId('ocr-image-panel').style.width).toBe('300px');

    await act(async () => {
      fireEvent.pointerDown(screen.getByTestId('ocr-divider'), { button: 0, clientX: 300, pointerId: 2 });
      fireEvent.pointerMove(window, { clientX: 139, pointerId: 2 });
    });
    await waitFor(() => expect(storeGet('ocr.showImage')).toBe(false));
    expect(screen.queryByTestId('ocr-image-panel')).toBeNull();
    expect(localGet('local.ocr.imageRatio')).toBe(0.3);
  });
});

describe('OCR window filmstrip', () => {
  it('a batch delete removes the chosen captures and only their clipboard copies', async () => {
    showResult('one');
    const store = useOcrStore.getState();
    store.setAppendModeEnabled(true);
    const base = useOcrStore.getState().captures[0];
    store.filmstripAddCapture({ ...base, sessionId: 2, captureId: 'C2', imagePath: '/tmp/ocr-clip-2.bmp', sourceKind: 'clipboard-image', text: 'two' });
    store.filmstripAddCapture({ ...base, sessionId: 3, captureId: 'C3', imagePath: '/tmp/ocr-clip-3.bmp', sourceKind: 'clipboard-image', text: 'three' });
    await renderPage();
    fireEvent.click(button('Manage'));
    fireEvent.click(button('Capture 1'));
    fireEvent.click(button('Capture 2'));
    fireEvent.click(screen.getAllByRole('button', { name: 'Delete' }).find((b) => b.closest('.ocr-filmstrip__footer'))!);
    await act(async () => fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' })));
    await waitFor(() => expect(useOcrStore.getState().captures.map((c) => c.sessionId)).toEqual([3]));
    expect(host.callsOf('delete_temp_file')).toEqual([{ path: '/tmp/ocr-clip-2.bmp' }]);
  });

  it('merges the texts of the done captures and says how many', async () => {
    showResult('one');
    const store = useOcrStore.getState();
    store.setAppendModeEnabled(true);
    const base = useOcrStore.getState().captures[0];
    store.filmstripAddCapture({ ...base, sessionId: 2, captureId: 'C2', text: 'two' });
    store.filmstripAddCapture({ ...base, sessionId: 3, captureId: 'C3', status: 'error', text: null });
    await renderPage();
    await act(async () => fireEvent.click(button('Merge Text')));
    expect(useOcrStore.getState().text).toBe('one\n\ntwo');
    await screen.findByText('Merged text from 2 images');
  });
});
