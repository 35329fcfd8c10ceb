import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

const entry = (id: string, label: string, extra: Record<string, unknown> = {}) => ({
  id,
  label,
  icon: 'Copy',
  category: 'app',
  source: { sourceType: 'app' },
  entryType: 'executable',
  input: 'text',
  output: 'void',
  status: 'ready',
  shortcutEligible: true,
  shortcutGroup: 'core',
  ...extra,
});
const entries = [entry('app:core/copy', 'Copy'), entry('app:translation/go', 'Translate now', { shortcutGroup: 'translation' })];

vi.mock('../../host', () => ({ listen: vi.fn(async () => () => {}) }));
vi.mock('../../shell/store/settings-store', () => ({
  useStoreValue: (key: string) => (key === 'shortcuts.bindings' ? { 'app:core/copy': 'Ctrl+Shift+C' } : null),
  storeSet: vi.fn(async () => {}),
}));
vi.mock('../../executables', () => ({ executableCatalog: { list: () => entries, subscribe: () => () => {}, get: (id: string) => entries.find((e) => e.id === id) } }));
vi.mock('../index', () => ({
  canFeatureUseShortcut: () => true,
  gestureRegistry: { getAll: () => [{ id: 'gesture:peek', kind: 'gesture', label: 'Peek' }], subscribe: () => () => {}, getById: () => undefined },
  getSlotForFeature: () => 'RCtrl',
  clearGestureBinding: vi.fn(),
  clearKeybinding: vi.fn(),
  findConflict: () => null,
  findGestureConflict: () => null,
  pauseGestures: vi.fn(),
  pauseShortcuts: vi.fn(),
  resumeGestures: vi.fn(),
  resumeShortcuts: vi.fn(),
  setGestureBinding: vi.fn(),
  setKeybinding: vi.fn(),
}));

import { TooltipProvider } from '../../shell/components';
import { initI18n } from '../../shell/i18n';
import { ShortcutsPage } from './ShortcutsPage';

beforeAll(() => initI18n('en'));
afterEach(() => cleanup());

describe('ShortcutsPage', () => {
  it('groups the actions, filters them by their binding, and lists the gestures with their slot', () => {
    render(
      <TooltipProvider>
        <ShortcutsPage tab={null} onTabChange={() => {}} meta={null} requestSerial={0} />
      </TooltipProvider>,
    );
    expect(screen.getAllByTestId('shortcut-row').map((r) => r.getAttribute('data-feature-id'))).toEqual(['app:translation/go', 'app:core/copy']);
    expect(screen.getByText('Right Ctrl')).toBeTruthy();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'shift+c' } });
    expect(screen.getAllByTestId('shortcut-row').map((r) => r.getAttribute('data-feature-id'))).toEqual(['app:core/copy']);
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'nothing like it' } });
    expect(screen.getByText('No actions match the search')).toBeTruthy();
  });

  it('marks a capability with its kind in words, never its id', async () => {
    const added = [
      entry('cap:speak', 'Google speech · Read aloud', { capabilityKind: 'tts' }),
      entry('cap:odd', 'Odd service · Do it', { capabilityKind: 'made-up-kind' }),
    ];
    entries.push(...added);
    try {
      const { changeAppUiLanguage } = await import('../../shell/i18n');
      const view = () =>
        render(
          <TooltipProvider>
            <ShortcutsPage tab={null} onTabChange={() => {}} meta={null} requestSerial={0} />
          </TooltipProvider>,
        );
      const labelOf = (id: string) => screen.getAllByTestId('shortcut-row').find((r) => r.getAttribute('data-feature-id') === id)!.querySelector('.shortcut-row-label')!;
      view();
      expect(labelOf('cap:speak').querySelector('.shortcut-row-badge')?.textContent).toBe('Speech');
      expect(labelOf('cap:odd').textContent).toBe('Odd service · Do it');
      cleanup();
      await changeAppUiLanguage('ja');
      view();
      expect(labelOf('cap:speak').querySelector('.shortcut-row-badge')?.textContent).toBe('読み上げ');
      await changeAppUiLanguage('en');
    } finally {
      entries.splice(entries.length - added.length, added.length);
    }
  });
});
