// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeTransport } from './fakeTransport';
import { GLOBAL_SHORTCUT_EVENT, isRegistered, register, unregister, unregisterAll } from './globalShortcut';
import { setTransport } from './transport';

afterEach(async () => {
  await unregisterAll().catch(() => undefined);
  setTransport(null);
});

describe('global shortcuts', () => {
  it('routes each event to the handler of its shortcut, by the registered spelling', async () => {
    const host = fakeTransport();
    setTransport(host);
    const copy = vi.fn();
    const open = vi.fn();
    await register('CommandOrControl+Shift+D', copy);
    await register(['Alt+1', 'Alt+2'], open);
    expect(host.listenerCount(GLOBAL_SHORTCUT_EVENT)).toBe(1);
    expect(host.calls).toEqual([
      { cmd: 'plugin:global-shortcut|register', args: { shortcuts: ['CommandOrControl+Shift+D'] } },
      { cmd: 'plugin:global-shortcut|register', args: { shortcuts: ['Alt+1', 'Alt+2'] } },
    ]);
    host.fire(GLOBAL_SHORTCUT_EVENT, { shortcut: 'CommandOrControl+Shift+D', state: 'Pressed' });
    host.fire(GLOBAL_SHORTCUT_EVENT, { shortcut: 'Alt+2', state: 'Released' });
    host.fire(GLOBAL_SHORTCUT_EVENT, { shortcut: 'Alt+9', state: 'Pressed' });
    expect(copy).toHaveBeenCalledWith({ shortcut: 'CommandOrControl+Shift+D', state: 'Pressed' });
    expect(open).toHaveBeenCalledOnce();
    expect(open).toHaveBeenCalledWith({ shortcut: 'Alt+2', state: 'Released' });

    await unregister('Alt+2');
    host.fire(GLOBAL_SHORTCUT_EVENT, { shortcut: 'Alt+2', state: 'Pressed' });
    expect(open).toHaveBeenCalledOnce();
    expect(host.calls.at(-1)).toEqual({ cmd: 'plugin:global-shortcut|unregister', args: { shortcuts: ['Alt+2'] } });
  });

  it('keeps no handler when the host refuses the shortcut', async () => {
    const message = 'shortcut "Ctrl+Shift+D" is already registered by another application';
    const host = fakeTransport((cmd) => (cmd.endsWith('|register') ? new Error(message) : false));
    setTransport(host);
    const handler = vi.fn();
    await expect(register('Ctrl+Shift+D', handler)).rejects.toBe(message);
    host.fire(GLOBAL_SHORTCUT_EVENT, { shortcut: 'Ctrl+Shift+D', state: 'Pressed' });
    expect(handler).not.toHaveBeenCalled();
    await expect(isRegistered('Ctrl+Shift+D')).resolves.toBe(false);
    expect(host.calls.at(-1)).toEqual({ cmd: 'plugin:global-shortcut|is_registered', args: { shortcut: 'Ctrl+Shift+D' } });
  });
});
