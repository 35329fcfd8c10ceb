import { afterEach, describe, expect, it, vi } from 'vitest';

import { conflictAlternative, displayShortcut, gestureSlotOfCode, interceptsBackForward, LeftClickRecorder, recordKey, saveShortcut, type SaveDeps } from './recorder';

const key = (k: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) => ({ key: k, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });

afterEach(() => vi.useRealTimers());

describe('shortcut recorder', () => {
  it.each([
    ['A alone', key('a'), { kind: 'error' }],
    ['7 alone', key('7'), { kind: 'error' }],
    ['Ctrl+A', key('a', { ctrlKey: true }), { kind: 'shortcut', shortcut: 'Ctrl+A' }],
    ['Ctrl+Shift+F5', key('F5', { ctrlKey: true, shiftKey: true }), { kind: 'shortcut', shortcut: 'Ctrl+Shift+F5' }],
    ['F13 alone', key('F13'), { kind: 'shortcut', shortcut: 'F13' }],
    ['a held modifier', key('Control', { ctrlKey: true }), { kind: 'modifiers' }],
    ['Escape', key('Escape'), { kind: 'cancel' }],
    ['Ctrl+Escape', key('Escape', { ctrlKey: true }), { kind: 'shortcut', shortcut: 'Ctrl+Esc' }],
    ['Backspace', key('Backspace'), { kind: 'clear' }],
  ])('%s', (_name, event, expected) => {
    expect(recordKey(event)).toEqual(expected);
  });

  it('records Ctrl with a double left click when two clicks come within 300 ms, else a single click', () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    const recorder = new LeftClickRecorder((s) => seen.push(s));
    recorder.click(['Ctrl']);
    vi.advanceTimersByTime(200);
    recorder.click(['Ctrl']);
    recorder.click(['Alt']);
    vi.advanceTimersByTime(300);
    expect(seen).toEqual(['Ctrl+DblLButton', 'Alt+LButton']);
  });

  it('labels mouse buttons, warns for lone back and forward, and maps physical modifiers to gesture slots', () => {
    expect(displayShortcut('Ctrl+MB4')).toBe('Ctrl+后退键');
    expect(interceptsBackForward('MB5')).toBe(true);
    expect(interceptsBackForward('Ctrl+MB5')).toBe(false);
    expect(gestureSlotOfCode('ControlRight')).toBe('RCtrl');
    expect(gestureSlotOfCode('KeyA')).toBeNull();
  });
});

describe('saving a shortcut', () => {
  const deps = (error: string | null, bound: string[] = []): SaveDeps => ({
    setKeybinding: vi.fn(async () => error),
    clearKeybinding: vi.fn(async () => null),
    isBound: (s) => bound.includes(s),
    t: (_key, fallback, values = {}) => fallback.replace(/\{\{(\w+)\}\}/g, (_m, name: string) => String(values[name])),
  });

  it('offers the first free alternative after a desktop conflict', async () => {
    expect(conflictAlternative('Ctrl+Alt+Space', () => false)).toBe('Ctrl+Shift+Space');
    const outcome = await saveShortcut('app:core/copy', 'Ctrl+Alt+Space', deps('shortcut.error.osConflict', ['Ctrl+Shift+Space']));
    expect(outcome).toEqual({
      kind: 'conflict',
      alternative: 'Ctrl+Alt+T',
      message: 'Ctrl+Alt+Space is already used by the desktop or another app. Try Ctrl+Alt+T instead.',
    });
  });

  it('reports success, clearing and other errors', async () => {
    expect(await saveShortcut('x', 'Ctrl+K', deps(null))).toEqual({ kind: 'success', message: 'Shortcut set to Ctrl+K!', shortcut: 'Ctrl+K' });
    expect(await saveShortcut('x', '', deps(null))).toMatchObject({ kind: 'success', message: 'Shortcut cleared!' });
    expect(await saveShortcut('x', 'Ctrl+K', deps('shortcut.error.nativeSyncFailed'))).toEqual({ kind: 'error', message: 'shortcut.error.nativeSyncFailed' });
    const all = ['Ctrl+Alt+Space', 'Ctrl+Shift+Space', 'Ctrl+Alt+T', 'Ctrl+Shift+T', 'Alt+Space', 'F13'];
    expect(await saveShortcut('x', 'F13', deps('shortcut.error.osConflict', all))).toEqual({ kind: 'error', message: 'shortcut.error.osConflict' });
  });
});

describe('shortcut page groups', () => {
  const entry = (id: string, extra: Record<string, unknown> = {}) =>
    ({ id, label: id, category: 'app', source: { sourceType: 'app' }, entryType: 'executable', input: 'text', output: 'void', status: 'ready', shortcutEligible: true, surfaceEligibility: {}, ...extra }) as never;

  it('groups by domain in the fixed order, extensions by instance, and leaves out node-only entries and sources', async () => {
    const { buildShortcutGroups, matchesShortcutQuery } = await import('./groups');
    const groups = buildShortcutGroups(
      [
        entry('app:core/copy', { shortcutGroup: 'core' }),
        entry('app:translation/x', { shortcutGroup: 'translation' }),
        entry('user:workflow/wf-00000001', { source: { sourceType: 'user-workflow' } }),
        entry('cap', { shortcutEligible: false, source: { sourceType: 'extension-capability', instanceId: 'i1', instanceName: 'DeepL' } }),
        entry('app:workflow/node', { workflowNodeOnly: true }),
        entry('src', { source: { sourceType: 'workflow-source' } }),
        entry('app:core/hidden', { shortcutEligible: false }),
        entry('app:core/bound', { shortcutEligible: false }),
      ],
      { 'app:core/bound': 'Ctrl+B' },
    );
    expect(groups.map((g) => [g.key, g.entries.map((e) => e.id)])).toEqual([
      ['domain:translation', ['app:translation/x']],
      ['domain:core', ['app:core/copy', 'app:core/bound']],
      ['domain:workflow', ['user:workflow/wf-00000001']],
      ['extension:i1', ['cap']],
    ]);
    expect(matchesShortcutQuery(entry('a', { description: 'Copies Text' }), 'Copy', 'Ctrl+Shift+C', 'shift+c')).toBe(true);
    expect(matchesShortcutQuery(entry('a'), 'Copy', undefined, 'paste')).toBe(false);
  });
});
