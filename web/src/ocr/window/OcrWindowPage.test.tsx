import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { stubMatchMedia } from '../../shell/testing/dom-stubs';
import { startShellHost, type ShellHost } from '../../shell/testing/shell-host';
import type { OcrService } from '../registry/registry';
import { fakeService } from '../testing/fakes';

const h = vi.hoisted(() => ({ services: [] as OcrService[], bus: [] as Array<{ id: string; args: unknown }> }));
vi.mock('../../command-bus', () => ({
  commandBus: {
    execute: async (id: string, args: unknown) => {
      h.bus.push({ id, args });
      return null;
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

import { OcrWindowPage } from './OcrWindowPage';
import { useOcrStore } from '../store/ocrStore';
import { resetOcrPinnedForTests } from './pin';

let host: ShellHost;

beforeAll(async () => {
  stubMatchMedia();
  await initI18n('en');
});
beforeEach(async () => {
  h.services = [];
  h.bus = [];
  useOcrStore.getState().reset();
  host = await startShellHost({ window: 'ocr' });
  for (const cmd of ['hide_window', 'delete_temp_file', 'set_ocr_auto_hide', 'set_ocr_pinned', 'set_window_topmost']) host.handle(cmd, () => null);
  host.handle('get_ocr_pinned', () => false);
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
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
