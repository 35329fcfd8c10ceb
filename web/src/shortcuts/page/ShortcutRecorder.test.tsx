import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../../host', () => ({ listen: vi.fn(async () => () => {}) }));
vi.mock('../../shell/notify', () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

import { initI18n } from '../../shell/i18n';
import { toast } from '../../shell/notify';
import { ShortcutRecorder, type ShortcutActions } from './ShortcutRecorder';

beforeAll(() => initI18n('en'));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function actions(conflicts: Record<string, string> = {}): ShortcutActions {
  return {
    setKeybinding: vi.fn(async () => null),
    clearKeybinding: vi.fn(async () => null),
    findConflict: (shortcut) => conflicts[shortcut] ?? null,
    isBound: () => false,
    pause: vi.fn(async () => {}),
    resume: vi.fn(async () => {}),
    nameOf: (id) => `Name of ${id}`,
  };
}

describe('ShortcutRecorder', () => {
  it('refuses a lone letter for 2 s while still recording, then takes Ctrl+A', async () => {
    vi.useFakeTimers();
    const a = actions();
    render(<ShortcutRecorder id="app:core/copy" value={undefined} actions={a} />);
    fireEvent.click(screen.getByTestId('shortcut-field-app:core/copy'));
    expect(a.pause).toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'a' });
    expect(screen.getByRole('alert').textContent).toBe('Letter/number keys require a modifier (Ctrl / Alt / Shift)');
    act(() => void vi.advanceTimersByTime(2000));
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => void fireEvent.keyDown(window, { key: 'a', ctrlKey: true }));
    expect(a.setKeybinding).toHaveBeenCalledWith('app:core/copy', 'Ctrl+A');
    expect(a.resume).toHaveBeenCalled();
    expect(toast.success).toHaveBeenCalledWith('Shortcut set to Ctrl+A!');
  });

  it('shows who holds a combination and replaces it on Enter', async () => {
    const a = actions({ 'Ctrl+K': 'app:core/cut' });
    render(<ShortcutRecorder id="app:core/copy" value={undefined} actions={a} />);
    fireEvent.click(screen.getByTestId('shortcut-field-app:core/copy'));
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    expect(screen.getByRole('alert').textContent).toContain('Used by "Name of app:core/cut"');
    expect(a.setKeybinding).not.toHaveBeenCalled();
    await act(async () => void fireEvent.keyDown(window, { key: 'Enter' }));
    expect(a.setKeybinding).toHaveBeenCalledWith('app:core/copy', 'Ctrl+K');
  });
});
