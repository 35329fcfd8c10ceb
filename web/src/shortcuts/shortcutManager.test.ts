import { describe, expect, it, vi } from 'vitest';
import { builtinCatalogEntry, builtinDefinition, BUILTIN_DECLARATIONS } from '../executables/builtins';
import { buildMissingEntries } from '../executables/missing';
import { ExecutableCatalog, ExecutableMap } from '../executables/registry';
import { GestureManager, GestureRegistry } from './gestures';
import { ShortcutManager, type ShortcutManagerDeps } from './shortcutManager';
import { convertToShortcut, isMouseShortcut } from './shortcutStrings';

function setup(options: { bindings?: Record<string, string>; failRegister?: string[]; failInvoke?: string } = {}) {
  const catalog = new ExecutableCatalog();
  const executables = new ExecutableMap();
  for (const id of ['app:core/copy', 'app:core/paste', 'app:text/clean']) {
    const d = BUILTIN_DECLARATIONS.find((x) => x.id === id)!;
    catalog.upsert(builtinCatalogEntry(d));
    executables.register({ ...builtinDefinition(d), execute: vi.fn() });
  }
  let bindings = { ...(options.bindings ?? {}) };
  const registered = new Map<string, (e: { shortcut: string; state: string }) => void>();
  const calls: Array<[string, unknown]> = [];
  const mouseHandlers: Array<(e: { payload: unknown }) => void> = [];
  const run = vi.fn(async () => {});
  const deps: ShortcutManagerDeps = {
    catalog,
    executables,
    service: {
      register: vi.fn(async (s, h) => {
        if (options.failRegister?.includes(s)) throw new Error('held by another application');
        registered.set(s, h);
      }),
      unregister: vi.fn(async (s) => void registered.delete(s)),
      unregisterAll: vi.fn(async () => registered.clear()),
      isRegistered: vi.fn(async (s) => registered.has(s)),
    },
    invoke: vi.fn(async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === options.failInvoke) throw new Error('host down');
    }),
    listen: vi.fn(async (_event, handler) => {
      mouseHandlers.push(handler as (e: { payload: unknown }) => void);
      return () => mouseHandlers.splice(mouseHandlers.indexOf(handler as never), 1);
    }) as ShortcutManagerDeps['listen'],
    readBindings: () => bindings,
    writeBindings: vi.fn(async (next) => {
      bindings = next;
    }),
    recomputeMissing: vi.fn(),
    run,
    toast: vi.fn(async () => {}),
  };
  return { manager: new ShortcutManager(deps), deps, registered, calls, mouseHandlers, run, catalog, bindings: () => bindings };
}

describe('shortcut strings', () => {
  it('converts key events and recognises mouse shortcuts', () => {
    const ev = (key: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
      key,
      ctrlKey: false,
      metaKey: false,
      altKey: false,
      shiftKey: false,
      ...mods,
    });
    expect(convertToShortcut(ev('d', { ctrlKey: true, shiftKey: true }))).toBe('Ctrl+Shift+D');
    expect(convertToShortcut(ev('ArrowUp', { metaKey: true }))).toBe('Cmd+Up');
    expect(convertToShortcut(ev('a'))).toBe('');
    expect(convertToShortcut(ev('F5'))).toBe('F5');
    expect(convertToShortcut({ ...ev('Unidentified', { ctrlKey: true, altKey: true }), code: 'KeyK' })).toBe('Ctrl+Alt+K');
    expect(isMouseShortcut('Ctrl+MB4')).toBe(true);
    expect(isMouseShortcut('Ctrl+M')).toBe(false);
  });
});

describe('ShortcutManager', () => {
  it('binds Ctrl+MB4 as a mouse shortcut and clears it again', async () => {
    const { manager, deps, calls, mouseHandlers, bindings } = setup();
    expect(await manager.setKeybinding('app:core/copy', 'Ctrl+MB4')).toBeNull();
    expect(deps.service.register).not.toHaveBeenCalled();
    expect(calls).toContainEqual(['set_mouse_shortcuts', { shortcuts: ['Ctrl+MB4'] }]);
    expect(calls.map(([c]) => c)).toContain('start_mouse_shortcut_listener');
    expect(mouseHandlers).toHaveLength(1);
    expect(bindings()).toEqual({ 'app:core/copy': 'Ctrl+MB4' });
    calls.length = 0;
    expect(await manager.clearKeybinding('app:core/copy')).toBeNull();
    expect(calls).toEqual([
      ['set_mouse_shortcuts', { shortcuts: [] }],
      ['stop_mouse_shortcut_listener', undefined],
    ]);
    expect(mouseHandlers).toHaveLength(0);
  });

  it('runs the bound executable on a mouse press unless paused', async () => {
    const { manager, mouseHandlers, run } = setup();
    await manager.setKeybinding('app:core/copy', 'Ctrl+MB4');
    await manager.pauseShortcuts();
    mouseHandlers[0]({ payload: { shortcut: 'Ctrl+MB4', cursor: { x: 1, y: 2 } } });
    expect(run).not.toHaveBeenCalled();
    await manager.resumeShortcuts();
    mouseHandlers[0]({ payload: { shortcut: 'Ctrl+MB4', cursor: { x: 1, y: 2 } } });
    expect(run).toHaveBeenCalledWith(expect.objectContaining({ id: 'app:core/copy' }), { x: 1, y: 2 });
  });

  it('moves a keyboard shortcut from one executable to another and runs on Pressed only', async () => {
    const { manager, registered, run, bindings } = setup();
    await manager.setKeybinding('app:core/copy', 'Ctrl+Alt+K');
    expect(await manager.setKeybinding('app:core/paste', 'Ctrl+Alt+K')).toBeNull();
    expect(bindings()).toEqual({ 'app:core/paste': 'Ctrl+Alt+K' });
    registered.get('Ctrl+Alt+K')!({ shortcut: 'Ctrl+Alt+K', state: 'Released' });
    expect(run).not.toHaveBeenCalled();
    registered.get('Ctrl+Alt+K')!({ shortcut: 'Ctrl+Alt+K', state: 'Pressed' });
    expect(run).toHaveBeenCalledWith(expect.objectContaining({ id: 'app:core/paste' }));
  });

  it('refuses a workflow-only node and reports a chord another program holds', async () => {
    const { manager, bindings } = setup({ failRegister: ['Ctrl+Q'] });
    expect(await manager.setKeybinding('app:text/clean', 'Ctrl+J')).toBe('settings.shortcut.error.unsupportedCapability');
    await manager.setKeybinding('app:core/copy', 'Ctrl+J');
    expect(await manager.setKeybinding('app:core/copy', 'Ctrl+Q')).toBe('shortcut.error.osConflict');
    expect(bindings()).toEqual({ 'app:core/copy': 'Ctrl+J' });
    expect(manager.activeShortcuts()).toEqual({ 'Ctrl+J': 'app:core/copy' });
  });

  it('restores the previous state when the host refuses the mouse shortcuts', async () => {
    const { manager, deps, bindings } = setup({ failInvoke: 'start_mouse_shortcut_listener' });
    expect(await manager.setKeybinding('app:core/copy', 'Ctrl+MB5')).toBe('shortcut.error.nativeSyncFailed');
    expect(bindings()).toEqual({});
    expect(deps.toast).toHaveBeenCalledWith('Failed to sync mouse shortcut state', 'error');
  });

  it('prunes bindings whose executable is gone at the next sync', async () => {
    const { manager, catalog, deps, bindings } = setup({ bindings: { 'user:workflow/wf-deadbeef': 'Ctrl+1', 'app:core/copy': 'Ctrl+2' } });
    catalog.setMissing(buildMissingEntries([{ id: 'user:workflow/wf-deadbeef', owner: 'shortcut' }], () => false, 'x'));
    await manager.sync();
    expect(bindings()).toEqual({ 'app:core/copy': 'Ctrl+2' });
    expect(deps.recomputeMissing).toHaveBeenCalled();
  });
});

describe('GestureManager', () => {
  it('routes gesture events to the bound feature handler and prunes unknown features', async () => {
    const registry = new GestureRegistry();
    const onPress = vi.fn();
    let bindings: Record<string, string> = { LCtrl: 'g1', RAlt: 'gone' };
    const manager = new GestureManager({
      registry,
      invoke: vi.fn(async () => {}),
      listen: vi.fn(async () => () => {}),
      readBindings: () => bindings,
      writeBindings: async (next) => {
        bindings = next;
      },
      toast: vi.fn(async () => {}),
    });
    await manager.init();
    expect(registry.register({ id: 'bad', kind: 'executable', onPress })).toBe(false);
    expect(registry.register({ id: 'g1', kind: 'gesture', category: 'x', onPress })).toBe(true);
    await Promise.resolve();
    expect(bindings).toEqual({ LCtrl: 'g1' });
    await manager.route({ slot: 'LCtrl', event: 'doublePress' });
    expect(onPress).not.toHaveBeenCalled();
    await manager.route({ slot: 'LCtrl', event: 'press', cursor: { x: 1, y: 1 }, source_process: ' app ', source_pid: 3 });
    expect(onPress).toHaveBeenCalledWith({ cursorPosition: { x: 1, y: 1 }, sourceProcess: 'app', sourceHwnd: null, sourcePid: 3 });
  });
});
