import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { BUILTIN_DECLARATIONS, builtinCatalogEntry } from '../../executables/builtins';
import { executableCatalog, executableMap } from '../../executables/registry';
import { bindingOf } from '../../executables/surfaceBindings';
import { initI18n } from '../../shell/i18n';
import { storeGet } from '../../shell/store';
import { startShellHost } from '../../shell/testing/shell-host';
import { OCR_BOTTOM_SLOT } from './bottomSlot';
import { OcrActionBar, type OcrActionBarProps } from './OcrActionBar';
import { capabilityRefOfBinding } from './OcrSlotContextMenu';

const ID = 'app:core/copy';
const execute = vi.fn(async () => ({ kind: 'success' }));

beforeAll(() => initI18n('en'));
beforeEach(async () => {
  const declaration = BUILTIN_DECLARATIONS.find((d) => d.id === ID)!;
  executableCatalog.upsert(builtinCatalogEntry(declaration));
  executableMap.register({ id: ID, label: 'Copy result', category: 'app', entryType: 'executable', input: 'text', output: 'text', execute });
  await startShellHost({ window: 'ocr', settings: { 'surface.bindings': [bindingOf(OCR_BOTTOM_SLOT, { type: 'catalog-executable', executableId: ID })] } });
});
afterEach(() => {
  cleanup();
  execute.mockClear();
});

function renderBar(change: Partial<OcrActionBarProps> = {}) {
  const props: OcrActionBarProps = {
    status: 'done', text: 'recognised words', hasImage: true, recognizing: false, elapsedMs: 10, fromCache: false, copied: false,
    onClear: vi.fn(), onTextTool: vi.fn(), onReRecognize: vi.fn(), onCopy: vi.fn(), onTranslate: vi.fn(),
    ...change,
  };
  render(<OcrActionBar {...props} />);
}

const slotButton = () => document.querySelector(`.ocr-slot [data-executable-id="${ID}"]`) as HTMLButtonElement;

describe('OCR action bar bottom slot', () => {
  it('runs a bound action on the recognised text as a text selection', async () => {
    renderBar();
    await waitFor(() => expect(slotButton()).toBeTruthy());
    await act(async () => fireEvent.click(slotButton()));
    await waitFor(() => expect(execute).toHaveBeenCalledWith(expect.objectContaining({ text: 'recognised words', trigger: 'text-selection', cursorPosition: { x: 0, y: 0 }, sourceProcess: '' })));
  });

  it('a text action cannot run on blank text', async () => {
    renderBar({ text: '   ' });
    await waitFor(() => expect(slotButton()).toBeTruthy());
    expect(slotButton().disabled).toBe(true);
  });

  it('its context menu removes it from the slot', async () => {
    renderBar();
    await waitFor(() => expect(slotButton()).toBeTruthy());
    fireEvent.contextMenu(slotButton(), { clientX: 20, clientY: 30 });
    expect(screen.queryByRole('menuitem', { name: 'Settings' })).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: 'Remove from here' })));
    await waitFor(() => expect(storeGet('surface.bindings')).toEqual([]));
    await waitFor(() => expect(slotButton()).toBeNull());
  });

  it('offers capability settings only for bound capability instances', () => {
    const ref = 'capability:service:ext.ocr%231:cap_1';
    expect(capabilityRefOfBinding(bindingOf(OCR_BOTTOM_SLOT, { type: 'capability-instance', capabilityRef: ref }).id, OCR_BOTTOM_SLOT)).toBe(ref);
    expect(capabilityRefOfBinding(bindingOf(OCR_BOTTOM_SLOT, { type: 'catalog-executable', executableId: ID }).id, OCR_BOTTOM_SLOT)).toBeNull();
  });
});
