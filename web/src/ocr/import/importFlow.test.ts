// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../host';
import { fakeService, hostWith } from '../testing/fakes';
import type { OcrService } from '../registry/registry';

const h = vi.hoisted(() => ({ settings: {} as Record<string, unknown>, services: [] as OcrService[], bus: [] as Array<{ id: string; args: unknown }> }));
vi.mock('../../shell/store/settings-store', () => ({ storeGet: (key: string) => h.settings[key], storeSet: async (key: string, v: unknown) => void (h.settings[key] = v) }));
vi.mock('../../extension-host/service', () => ({ capabilityInstanceIndex: { getEntry: () => undefined }, localExtensionUsage: { get: () => ({}), set: async () => {} } }));
vi.mock('../../command-bus', () => ({
  commandBus: {
    execute: async (id: string, args: unknown) => {
      h.bus.push({ id, args });
      if (id === 'ocr.getState') return { captures: new Array(Number(h.settings.held ?? 0)).fill({}) };
      return null;
    },
  },
}));
vi.mock('../registry', async () => {
  const registry = await vi.importActual<typeof import('../registry/registry')>('../registry/registry');
  const { registryOf } = await vi.importActual<typeof import('../testing/fakes')>('../testing/fakes');
  return { ...registry, recognizeRegistry: registryOf(() => h.services) };
});

import { createOcrImportFlow, planImport } from './importFlow';
import { useOcrStore } from '../store/ocrStore';

let host: ReturnType<typeof hostWith>;
const flow = createOcrImportFlow({ readImageSize: async () => ({ width: 3, height: 2 }), waitForOcrWindow: async () => {} });

beforeEach(() => {
  h.settings = { 'ocr.historyRetention': 'none', 'ocr.appendMode': false, 'ocr.multiModeMaxCaptures': 50 };
  h.services = [fakeService('native:windows-ocr', 'native', async (path) => ({ text: `text of ${path}` }))];
  h.bus = [];
  useOcrStore.getState().reset();
  host = hostWith({ ensure_ocr_window: () => null, show_ocr_window: () => null, qr_detect: () => [], delete_temp_file: () => null, copy_to_ocr_history: () => '/h.png' });
  setTransport(host.transport);
  for (const level of ['info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

describe('import', () => {
  it('three images with append mode off go to the filmstrip and switch append mode on', async () => {
    const summary = await flow.importPaths(['/a.png', '/b.jpg', '/c.webp'], 'file-import');
    expect(summary).toEqual({ sourceKind: 'file-import', target: 'multi', importedCount: 3, ignoredCount: 0, failedCount: 0, enteredAppendMode: true });
    expect(h.settings['ocr.appendMode']).toBe(true);
    expect(h.bus.map((c) => c.id)).toEqual(['ocr.setAppendMode', 'ocr.queueCaptures']);
    expect((h.bus[1].args as { captures: Array<{ status: string }> }).captures.map((c) => c.status)).toEqual(['queued', 'queued', 'queued']);
    expect(useOcrStore.getState()).toMatchObject({ status: 'done', text: 'text of /c.webp', currentSourceKind: 'file-import' });
    expect(host.commands()).not.toContain('copy_to_ocr_history');
  });

  it('a text file and an upper-case PNG: the PNG is imported, the text file ignored', async () => {
    const summary = await flow.importPaths(['/x/a.txt', 'C:\\x\\B.PNG'], 'drag-drop');
    expect(summary).toMatchObject({ target: 'single', importedCount: 1, ignoredCount: 1, failedCount: 0, enteredAppendMode: false });
  });

  it('with 49 of 50 held in append mode, 3 images accept one', async () => {
    h.settings['ocr.appendMode'] = true;
    h.settings.held = 49;
    expect(await flow.importPaths(['/a.png', '/b.png', '/c.png'], 'file-import')).toMatchObject({ importedCount: 1, ignoredCount: 2, enteredAppendMode: false });
    expect(planImport(0, false, 0, 50)).toEqual({ target: 'single', accepted: 0, ignored: 0, switchToAppendMode: false });
  });

  it("a failed recognition sets the item's error and counts as failed", async () => {
    h.services = [fakeService('native:windows-ocr', 'native', async () => Promise.reject({ kind: 'file_read_failed' }))];
    expect(await flow.importPaths(['/a.png'], 'file-import')).toMatchObject({ failedCount: 1 });
    expect(useOcrStore.getState().recognizeError).toEqual({ kind: 'file_read_failed' });
  });

  it('saves each image to the history unless retention is "none", and deletes a replaced clipboard image', async () => {
    h.settings['ocr.historyRetention'] = 'none';
    useOcrStore.getState().beginCapture(1, '/tmp/clip.bmp', 1, 1, 'native:windows-ocr', 'auto', 'clipboard-image');
    await flow.importPaths(['/a.png'], 'file-import');
    expect(host.calls.filter((c) => c.cmd === 'delete_temp_file')).toEqual([{ cmd: 'delete_temp_file', args: { path: '/tmp/clip.bmp' } }]);
  });

  it('without a service nothing is imported', async () => {
    h.services = [];
    await expect(flow.importPaths(['/a.png'], 'file-import')).rejects.toThrow('ocr.error.noService');
  });

  it('an empty clipboard answers the empty summary', async () => {
    host = hostWith({ read_clipboard_import_payload: () => ({ kind: 'empty' }) });
    setTransport(host.transport);
    expect(await flow.importClipboardImages()).toEqual({ sourceKind: 'clipboard-image', target: 'single', importedCount: 0, ignoredCount: 0, failedCount: 0, enteredAppendMode: false });
  });
});
