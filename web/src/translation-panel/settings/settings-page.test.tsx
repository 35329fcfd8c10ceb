import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { initI18n } from '../../shell/i18n';
import { localGet, localSet, storeGet, storeSet } from '../../shell/store';
import { openMemoryStores } from '../testing/stores';
import { setPlacementModeChangeHook, TranslationSettingsForm } from './TranslationSettingsPage';

beforeAll(() => initI18n('en'));
beforeEach(openMemoryStores);
afterEach(cleanup);

describe('translation settings page', () => {
  it('clearing the clipboard length writes its default of 10,000', async () => {
    await storeSet('translation.clipboardLimit', 500);
    render(<TranslationSettingsForm />);
    const field = screen.getByRole('textbox', { name: 'Clipboard Max Length' });
    fireEvent.change(field, { target: { value: '' } });
    fireEvent.blur(field, { target: { value: '' } });
    await vi.waitFor(() => expect(storeGet('translation.clipboardLimit')).toBe(10000));
  });

  it.each([
    ['a number past every limit', '99999999999999999999', 200000, 'Out of range: set to 200000 (allowed 100 to 200000)'],
    ['one below the least', '5', 100, 'Out of range: set to 100 (allowed 100 to 200000)'],
  ])('the clipboard length clamps %s and says so', async (_what, typed, saved, message) => {
    await storeSet('translation.clipboardLimit', 500);
    render(<TranslationSettingsForm />);
    const field = screen.getByRole('textbox', { name: 'Clipboard Max Length' }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await vi.waitFor(() => expect(storeGet('translation.clipboardLimit')).toBe(saved));
    expect(field.value).toBe(String(saved));
    expect(screen.getByRole('alert').textContent).toBe(message);
  });

  it('refuses a clipboard length that is no number, keeping the text', async () => {
    await storeSet('translation.clipboardLimit', 500);
    render(<TranslationSettingsForm />);
    const field = screen.getByRole('textbox', { name: 'Clipboard Max Length' }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: '1e+20x' } });
    fireEvent.blur(field);
    expect(screen.getByRole('alert').textContent).toBe('Enter a number');
    expect(field.value).toBe('1e+20x');
    expect(storeGet('translation.clipboardLimit')).toBe(500);
  });

  it('marks the selected segment of every segmented choice, and moves the mark with a choice', async () => {
    render(<TranslationSettingsForm />);
    for (const name of ['Window Height', 'Window Position', 'Input Height']) {
      const group = screen.getByRole('radiogroup', { name });
      const marked = [...group.querySelectorAll('.vl-segmented__option--active')];
      expect(marked, name).toHaveLength(1);
      expect(marked[0].getAttribute('aria-checked'), name).toBe('true');
      expect(group.querySelectorAll('[aria-checked="true"]'), name).toHaveLength(1);
    }
    const position = screen.getByRole('radiogroup', { name: 'Window Position' });
    fireEvent.click(screen.getByRole('radio', { name: 'Near Cursor' }));
    await vi.waitFor(() => expect(position.querySelector('.vl-segmented__option--active')?.textContent).toBe('Near Cursor'));
  });

  it('offers no dynamic window height and keeps its limits disabled', () => {
    render(<TranslationSettingsForm />);
    const windowHeight = screen.getByRole('radiogroup', { name: 'Window Height' });
    expect((windowHeight.querySelector('[aria-checked="false"]') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getAllByRole('textbox', { name: 'Minimum Height' })[0] as HTMLInputElement).disabled).toBe(true);
  });

  it('changing the placement mode resets the manual lock before writing', async () => {
    const reset = vi.fn();
    setPlacementModeChangeHook(reset);
    render(<TranslationSettingsForm />);
    fireEvent.click(screen.getByRole('radio', { name: 'Near Cursor' }));
    expect(reset).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(storeGet('translation.windowPosition')).toBe('near-cursor'));
  });

  it('turning "Remember Input Height" off forgets the stored height', async () => {
    await storeSet('translation.rememberInputSize', true);
    await localSet('local.translation.inputHeight', 120);
    render(<TranslationSettingsForm />);
    fireEvent.click(screen.getByRole('switch', { name: 'Remember Input Height' }));
    await vi.waitFor(() => expect(localGet('local.translation.inputHeight')).toBeNull());
  });
});
