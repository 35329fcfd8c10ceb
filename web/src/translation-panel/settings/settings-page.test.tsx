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
    const field = screen.getByRole('spinbutton', { name: 'Clipboard Max Length' });
    fireEvent.change(field, { target: { value: '' } });
    fireEvent.blur(field, { target: { value: '' } });
    await vi.waitFor(() => expect(storeGet('translation.clipboardLimit')).toBe(10000));
  });

  it('offers no dynamic window height and keeps its limits disabled', () => {
    render(<TranslationSettingsForm />);
    const windowHeight = screen.getByRole('radiogroup', { name: 'Window Height' });
    expect((windowHeight.querySelector('[aria-checked="false"]') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getAllByRole('spinbutton', { name: 'Minimum Height' })[0] as HTMLInputElement).disabled).toBe(true);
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
