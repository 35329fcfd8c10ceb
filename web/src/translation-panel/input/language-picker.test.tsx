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

  it('floats its list above the page, chooses on a press anywhere in a row, and closes on a press outside', () => {
    const onChange = vi.fn();
    const { container } = render(
      <div style={{ overflow: 'hidden', height: 40 }}>
        <LanguagePicker value="en" onChange={onChange} variant="select" />
      </div>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'English' }));
    const list = screen.getByRole('listbox');
    // Outside the clipping card, in the document body.
    expect(container.contains(list)).toBe(false);
    expect(list.closest('.vl-language-selector__list')?.getAttribute('style')).toContain('position: fixed');
    const row = screen.getByRole('option', { name: /Deutsch/ });
    fireEvent.click(row);
    expect(onChange).toHaveBeenCalledWith('de');
    fireEvent.click(screen.getByRole('button', { name: 'English' }));
    expect(screen.getByRole('listbox')).toBeTruthy();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it.each([
    ['room below', { left: 300, right: 420, top: 100, bottom: 130 }, { top: 132 }],
    ['near the bottom', { left: 300, right: 420, top: 600, bottom: 630 }, { bottom: 682 - 600 }],
    ['at the left edge', { left: 0, right: 60, top: 100, bottom: 130 }, { left: 8 }],
  ])('places a floating list with %s inside the viewport', async (_where, trigger, expected) => {
    const { floatingListPlace } = await import('./LanguageSelector');
    expect(floatingListPlace(trigger, { width: 960, height: 680 })).toMatchObject(expected);
  });
});
