import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { localGet } from '../../shell/store';
import { openMemoryStores } from '../testing/stores';
import { LanguagePicker } from './language-picker';

beforeAll(() => initI18n('en'));
beforeEach(openMemoryStores);
afterEach(cleanup);

describe('language picker', () => {
  it('records a chosen language in the usage counts and the recent list', async () => {
    const onChange = vi.fn();
    render(<LanguagePicker value="en" onChange={onChange} recentKey="local.translation.recentSourceLangs" />);
    fireEvent.click(screen.getByRole('button', { name: 'English' }));
    fireEvent.change(screen.getByPlaceholderText('Search language…'), { target: { value: 'french' } });
    fireEvent.click(screen.getByRole('option', { name: /Français/ }));
    expect(onChange).toHaveBeenCalledWith('fr');
    await vi.waitFor(() => expect(localGet('local.translation.recentSourceLangs')).toEqual(['fr']));
    expect(localGet('local.translation.langUsage')).toEqual({ fr: 1 });
  });

  it('offers the automatic option and answers null for it', () => {
    const onChange = vi.fn();
    render(<LanguagePicker value={null} onChange={onChange} showNullOption />);
    fireEvent.click(screen.getByRole('button', { name: 'Auto' }));
    fireEvent.click(screen.getByRole('option', { name: 'Auto' }));
    expect(onChange).toHaveBeenCalledWith(null);
  });
});
