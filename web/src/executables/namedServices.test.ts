import { beforeAll, describe, expect, it, vi } from 'vitest';
import { commandBus, initCrossWindow } from '../command-bus/command-bus';
import { registerAllCommandHandlers } from '../command-bus/registrations';
import { provideCommandServices } from '../command-bus/registrations/services';
import { startShellHost } from '../shell/testing/shell-host';
import { BUILTIN_ACTIONS } from './builtinActions';

const upsertEntry = vi.fn(async () => ({ isNew: true }));

beforeAll(async () => {
  const host = await startShellHost({ settings: { 'translation.defaultTargetLang': 'de' } });
  host.handle('local_command_sync_commands', () => null);
  registerAllCommandHandlers(commandBus);
  await initCrossWindow(commandBus);
  provideCommandServices({ library: { upsertEntry } });
});

describe('built-ins that reach other areas by name', () => {
  it('saves the trimmed text to the library through the bus command', async () => {
    await BUILTIN_ACTIONS['app:library/save']({ text: '  Hallo Welt \n' });
    expect(upsertEntry).toHaveBeenCalledWith({ text: 'Hallo Welt', sourceLang: null, targetLang: 'de', mode: 'translate', snapshot: null, addedBy: 'manual' });
    upsertEntry.mockClear();
    await BUILTIN_ACTIONS['app:library/save']({ text: '   ' });
    expect(upsertEntry).not.toHaveBeenCalled();
  });

  it('hands the OCR capture its parameters and gives back its text, a cancel, or its failure', async () => {
    const captureText = vi.fn(async () => ({ kind: 'text', text: 'Erkannt' }));
    provideCommandServices({ ocr: { captureText } });
    const context = { params: { service: 'native:tesseract', language: 'de' }, workflowState: { __workflowWillSetClipboard: true } };
    await expect(BUILTIN_ACTIONS['app:ocr/capture'](context)).resolves.toBe('Erkannt');
    expect(captureText).toHaveBeenCalledWith({ serviceId: 'native:tesseract', lang: 'de', prewarmDisplay: false, suppressAutoCopy: true });
    captureText.mockResolvedValueOnce({ kind: 'cancelled' } as never);
    await expect(BUILTIN_ACTIONS['app:ocr/capture']({ params: {} })).resolves.toEqual({ outcome: 'cancelled' });
    captureText.mockRejectedValueOnce(new Error('OCR is disabled'));
    await expect(BUILTIN_ACTIONS['app:ocr/capture']({ params: {} })).rejects.toThrow('OCR is disabled');
  });
});
