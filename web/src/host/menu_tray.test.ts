// Image, menu, tray and resource wrappers against a fake transport.
import { afterEach, describe, expect, it } from 'vitest';
import { Image } from './image';
import { CheckMenuItem, Menu, MenuItem, PredefinedMenuItem, Submenu, resetMenuActions } from './menu';
import { closeResource } from './resources';
import { setTransport, type EventHandler, type HostTransport } from './transport';
import { TrayIcon } from './tray';

type Call = { cmd: string; args: Record<string, unknown> };

// Records invokes, answers from a script, and lets the test deliver events.
function fakeHost(answer: (call: Call) => unknown = () => null) {
  const calls: Call[] = [];
  const handlers = new Map<string, Set<EventHandler<unknown>>>();
  const transport: HostTransport = {
    async invoke<T>(cmd: string, args: Record<string, unknown>) {
      const call = { cmd, args };
      calls.push(call);
      const result = answer(call);
      if (result instanceof Error) throw result.message;
      return result as T;
    },
    async listen<T>(event: string, handler: EventHandler<T>) {
      const set = handlers.get(event) ?? new Set();
      set.add(handler as EventHandler<unknown>);
      handlers.set(event, set);
      return () => set.delete(handler as EventHandler<unknown>);
    },
    async emit() {},
    windowLabel: () => 'main',
  };
  setTransport(transport);
  const deliver = (event: string, payload: unknown) => {
    for (const h of handlers.get(event) ?? []) h({ event, payload });
  };
  return { calls, deliver, handlers };
}

afterEach(() => {
  resetMenuActions();
  setTransport(null);
});

describe('Image', () => {
  it('sends pixels and file bytes as arrays of numbers and reads them back', async () => {
    const { calls } = fakeHost(({ cmd }) => (cmd.endsWith('rgba') ? [1, 2, 3, 4] : cmd.endsWith('size') ? { width: 1, height: 1 } : 7));
    const image = await Image.new(new Uint8Array([1, 2, 3, 4]), 1, 1);
    expect(image.rid).toBe(7);
    await Image.fromBytes(new Uint8Array([0x89, 0x50]).buffer);
    await Image.fromPath('/icons/app.png');
    expect(await image.rgba()).toEqual(new Uint8Array([1, 2, 3, 4]));
    expect(await image.size()).toEqual({ width: 1, height: 1 });
    expect(calls.slice(0, 3)).toEqual([
      { cmd: 'plugin:image|new', args: { rgba: [1, 2, 3, 4], width: 1, height: 1 } },
      { cmd: 'plugin:image|from_bytes', args: { bytes: [0x89, 0x50] } },
      { cmd: 'plugin:image|from_path', args: { path: '/icons/app.png' } },
    ]);
  });

  it('passes on the host error', async () => {
    fakeHost(() => new Error('image data is 3 bytes, but a 1x1 RGBA image needs 4'));
    await expect(Image.new([1, 2, 3], 1, 1)).rejects.toBe('image data is 3 bytes, but a 1x1 RGBA image needs 4');
  });
});

describe('closeResource', () => {
  it('closes by rid, also through a handle', async () => {
    const { calls } = fakeHost(({ cmd }) => (cmd === 'plugin:image|new' ? 3 : null));
    await closeResource(9);
    await (await Image.new([0, 0, 0, 0], 1, 1)).close();
    expect(calls.filter((c) => c.cmd === 'plugin:resources|close').map((c) => c.args)).toEqual([{ rid: 9 }, { rid: 3 }]);
  });
});

describe('Menu', () => {
  let nextRid = 1;
  const menuHost = () =>
    fakeHost(({ cmd, args }) => {
      if (cmd === 'plugin:menu|new') {
        const options = args.options as { id?: string };
        return [nextRid++, options.id ?? `generated-${nextRid}`];
      }
      if (cmd === 'plugin:menu|items') return [[5, 'open', 'MenuItem'], [6, 'pin', 'Check'], [7, 'more', 'Submenu']];
      if (cmd === 'plugin:menu|get') return args.id === 'pin' ? [6, 'pin', 'Check'] : null;
      return null;
    });

  it('sends nested items as options and existing ones as [rid, kind]', async () => {
    const { calls } = menuHost();
    const quit = await PredefinedMenuItem.new({ item: 'Quit' });
    const menu = await Menu.new({
      id: 'root',
      items: [{ id: 'open', text: 'Open', accelerator: 'CmdOrCtrl+O' }, { kind: 'Check', id: 'pin', checked: true }, quit],
    });
    expect(calls[1]).toEqual({
      cmd: 'plugin:menu|new',
      args: {
        kind: 'Menu',
        options: {
          id: 'root',
          items: [{ id: 'open', text: 'Open', accelerator: 'CmdOrCtrl+O' }, { kind: 'Check', id: 'pin', checked: true }, [quit.rid, 'Predefined']],
        },
      },
    });
    const sub = await Submenu.new({ text: 'More' });
    await menu.insert(sub, 1);
    expect(calls.at(-1)).toEqual({ cmd: 'plugin:menu|insert', args: { rid: menu.rid, kind: 'Menu', items: [[sub.rid, 'Submenu']], position: 1 } });
  });

  it('builds typed handles from what the host reports', async () => {
    menuHost();
    const menu = await Menu.new();
    const items = await menu.items();
    expect(items.map((i) => i.constructor)).toEqual([MenuItem, CheckMenuItem, Submenu]);
    const pin = await menu.get('pin');
    expect(pin).toBeInstanceOf(CheckMenuItem);
    expect(await menu.get('missing')).toBeNull();
  });

  it('runs the action of the chosen item, also for nested items', async () => {
    const { deliver } = menuHost();
    const chosen: string[] = [];
    await MenuItem.new({ id: 'hello', text: 'Hello', action: (id) => chosen.push(id) });
    await Menu.new({ items: [{ id: 'nested', text: 'N', action: (id) => chosen.push(id) }] });
    deliver('menu-event', { id: 'nested' });
    deliver('menu-event', { id: 'hello' });
    deliver('menu-event', { id: 'unknown' });
    expect(chosen).toEqual(['nested', 'hello']);
  });

  it('item setters name the resource and its kind', async () => {
    const { calls } = menuHost();
    const check = await CheckMenuItem.new({ id: 'c', text: 'C' });
    const menu = await Menu.new();
    await check.setChecked(true);
    await check.setAccelerator(null);
    await menu.popup({ x: 4, y: 5 });
    await menu.setAsWindowMenu();
    expect(calls.slice(-4).map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:menu|set_checked', { rid: check.rid, kind: 'Check', checked: true }],
      ['plugin:menu|set_accelerator', { rid: check.rid, kind: 'Check', accelerator: null }],
      ['plugin:menu|popup', { rid: menu.rid, kind: 'Menu', at: { x: 4, y: 5 }, window: null }],
      ['plugin:menu|set_as_window_menu', { rid: menu.rid, kind: 'Menu', window: 'main' }],
    ]);
  });
});

describe('TrayIcon', () => {
  it('creates with image and menu arguments and hears only its own events', async () => {
    const { calls, deliver } = fakeHost(({ cmd, args }) => {
      if (cmd === 'plugin:tray|new') return [11, (args.id as string) ?? 'tray-icon-1'];
      if (cmd === 'plugin:menu|new') return [12, 'm'];
      if (cmd === 'plugin:tray|get_by_id') return args.id === 'mine' ? 11 : null;
      return null;
    });
    const menu = await Menu.new();
    const events: string[] = [];
    const tray = await TrayIcon.new({ id: 'mine', icon: [1, 2], menu, tooltip: 'Tip', action: (e) => events.push(e.type) });
    expect(calls.at(-1)).toEqual({ cmd: 'plugin:tray|new', args: { id: 'mine', icon: [1, 2], menu: [12, 'Menu'], tooltip: 'Tip' } });
    deliver('tray-icon-event', { id: 'mine', rid: 11, type: 'Click', position: { x: 0, y: 0 } });
    deliver('tray-icon-event', { id: 'other', rid: 2, type: 'Enter', position: { x: 0, y: 0 } });
    expect(events).toEqual(['Click']);
    await tray.setMenu(null);
    await tray.setShowMenuOnLeftClick(true);
    expect(calls.slice(-2).map((c) => c.args)).toEqual([
      { rid: 11, menu: null },
      { rid: 11, onLeft: true },
    ]);
    expect((await TrayIcon.getById('mine'))?.rid).toBe(11);
    expect(await TrayIcon.getById('else')).toBeNull();
  });
});
