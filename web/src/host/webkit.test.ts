// The real transport against a fake `window.webkit` bridge.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport, transport } from './transport';
import { MISSING_LISTENER_NOTICE, createWebkitTransport, installWebkitTransport, type HostGlobals } from './webkit';
import { currentWindow, windowByLabel, monitorFromPoint } from './window';

type Handler = (message: { cmd: string; args?: unknown; bytes?: number[] }) => unknown;

// A fake bridge: records each message and answers like the host does.
function fakeBridge(answer: Handler = () => ({ ok: null }), label = 'translation') {
  const sent: Array<{ cmd: string; args?: unknown; bytes?: number[] }> = [];
  const globals: HostGlobals = {
    webkit: {
      messageHandlers: {
        ipc: {
          postMessage: vi.fn(async (text: string) => {
            const message = JSON.parse(text);
            sent.push(message);
            return JSON.stringify(answer(message));
          }),
        },
      },
    },
    __VELNOR_WINDOW__: { label },
  };
  return { globals, sent };
}

afterEach(() => setTransport(null));

describe('invoke', () => {
  it('sends {cmd, args} and resolves with the ok value', async () => {
    const { globals, sent } = fakeBridge((m) => ({ ok: `Hello, ${(m.args as { name: string }).name}!` }));
    const t = createWebkitTransport(globals);
    await expect(t.invoke('greet', { name: 'Ada' })).resolves.toBe('Hello, Ada!');
    expect(sent).toEqual([{ cmd: 'greet', args: { name: 'Ada' } }]);
  });

  it('rejects with the error value as the host sent it, string or record', async () => {
    const { globals } = fakeBridge((m) =>
      m.cmd === 'a' ? { err: 'Command a not found' } : { err: { kind: 'busy', message: 'later' } },
    );
    const t = createWebkitTransport(globals);
    await expect(t.invoke('a', {})).rejects.toBe('Command a not found');
    await expect(t.invoke('b', {})).rejects.toEqual({ kind: 'busy', message: 'later' });
  });

  it('keeps a null success apart from an error', async () => {
    const { globals } = fakeBridge(() => ({ ok: null }));
    await expect(createWebkitTransport(globals).invoke('debug_log', { msg: 'x' })).resolves.toBeNull();
  });

  it('sends byte bodies as bytes', async () => {
    const { globals, sent } = fakeBridge();
    const t = createWebkitTransport(globals);
    await t.invoke('x', new Uint8Array([1, 2, 255]) as unknown as Record<string, unknown>);
    expect(sent[0]).toEqual({ cmd: 'x', bytes: [1, 2, 255] });
  });

  it('rejects a reply that is neither ok nor err', async () => {
    const globals = fakeBridge().globals;
    globals.webkit!.messageHandlers!.ipc!.postMessage = async () => '{"weird":1}';
    await expect(createWebkitTransport(globals).invoke('greet', {})).rejects.toThrow('malformed reply to greet');
  });

  it('needs the bridge', () => {
    expect(() => createWebkitTransport({})).toThrow('the webview IPC handler is not available');
  });
});

describe('events', () => {
  function eventHost() {
    let nextId = 7;
    return fakeBridge((m) => (m.cmd === 'plugin:event|listen' ? { ok: nextId++ } : { ok: null }));
  }

  it('subscribes once per event name and delivers to every handler', async () => {
    const { globals, sent } = eventHost();
    const t = createWebkitTransport(globals);
    const a = vi.fn();
    const b = vi.fn();
    const stopA = await t.listen('capsule-trigger', a);
    await t.listen('capsule-trigger', b);
    expect(sent.filter((m) => m.cmd === 'plugin:event|listen')).toEqual([
      { cmd: 'plugin:event|listen', args: { event: 'capsule-trigger' } },
    ]);
    const notices = vi.spyOn(console, 'warn').mockImplementation(() => {});
    t.deliver({ event: 'capsule-trigger', payload: { x: 1 } });
    t.deliver({ event: 'other', payload: 2 });
    expect(a).toHaveBeenCalledWith({ event: 'capsule-trigger', payload: { x: 1 } });
    expect(b).toHaveBeenCalledTimes(1);
    // An event this page holds no listener for is only a console notice.
    expect(notices).toHaveBeenCalledTimes(1);
    expect(String(notices.mock.calls[0][0])).toContain(`${MISSING_LISTENER_NOTICE} "other"`);
    notices.mockRestore();

    stopA();
    t.deliver({ event: 'capsule-trigger', payload: 3 });
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(2);
    expect(sent.some((m) => m.cmd === 'plugin:event|unlisten')).toBe(false);
  });

  it('unsubscribes at the host when the last handler goes', async () => {
    const { globals, sent } = eventHost();
    const t = createWebkitTransport(globals);
    const stop = await t.listen('ping', () => {});
    stop();
    await vi.waitFor(() =>
      expect(sent.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'ping', eventId: 7 } }),
    );
  });

  it('a failing handler does not stop the others', async () => {
    const { globals } = eventHost();
    const t = createWebkitTransport(globals);
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    await t.listen('e', () => {
      throw new Error('boom');
    });
    await t.listen('e', after);
    t.deliver({ event: 'e', payload: null });
    expect(after).toHaveBeenCalled();
    expect(spy).toHaveBeenCalled();
    spy.mockRestore();
  });

  it('a refused subscription rejects and leaves nothing behind', async () => {
    const { globals, sent } = fakeBridge((m) =>
      m.cmd === 'plugin:event|listen' ? { err: 'Command plugin:event|listen not allowed by ACL' } : { ok: 1 },
    );
    const t = createWebkitTransport(globals);
    await expect(t.listen('x', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    await expect(t.listen('x', () => {})).rejects.toBeDefined();
    expect(sent.filter((m) => m.cmd === 'plugin:event|listen')).toHaveLength(2);
  });

  it('emits to every window or to one', async () => {
    const { globals, sent } = eventHost();
    const t = createWebkitTransport(globals);
    await t.emit('a', { n: 1 });
    await t.emit('b', undefined, 'main');
    expect(sent).toEqual([
      { cmd: 'plugin:event|emit', args: { event: 'a', payload: { n: 1 } } },
      { cmd: 'plugin:event|emit_to', args: { target: 'main', event: 'b', payload: null } },
    ]);
  });
});

describe('installation', () => {
  it('installs the transport and the event entry point inside a webview only', async () => {
    const { globals } = fakeBridge((m) => (m.cmd === 'plugin:event|listen' ? { ok: 1 } : { ok: 'v' }));
    expect(installWebkitTransport({}, setTransport)).toBe(false);
    expect(() => transport()).toThrow('host transport is not available');

    expect(installWebkitTransport(globals, setTransport)).toBe(true);
    expect(transport().windowLabel()).toBe('translation');
    const heard = vi.fn();
    await transport().listen('ping', heard);
    globals.__VELNOR_EVENTS__!.deliver({ event: 'ping', payload: 5 });
    expect(heard).toHaveBeenCalledWith({ event: 'ping', payload: 5 });
  });

  it('has no label outside the program', () => {
    const { globals } = fakeBridge();
    delete globals.__VELNOR_WINDOW__;
    expect(() => createWebkitTransport(globals).windowLabel()).toThrow('the window label is not available');
  });
});

describe('window wrappers', () => {
  it('call the window service for the current window or a named one', async () => {
    const { globals, sent } = fakeBridge((m) => (m.cmd === 'plugin:window|outer_size' ? { ok: { width: 4, height: 3 } } : { ok: null }));
    installWebkitTransport(globals, setTransport);
    const win = currentWindow();
    expect(win.label).toBe('translation');
    await win.show();
    await win.startDragging();
    await win.setPosition({ x: 10, y: 20 }, 'logical');
    await win.setMinSize(null);
    await expect(win.outerSize()).resolves.toEqual({ width: 4, height: 3 });
    await windowByLabel('capsule').hide();
    await windowByLabel('main').setSkipTaskbar(false);
    await monitorFromPoint(1, 2);
    expect(sent).toEqual([
      { cmd: 'plugin:window|show', args: {} },
      { cmd: 'plugin:window|start_dragging', args: {} },
      { cmd: 'plugin:window|set_position', args: { x: 10, y: 20, unit: 'logical' } },
      { cmd: 'plugin:window|set_min_size', args: { width: null, height: null } },
      { cmd: 'plugin:window|outer_size', args: {} },
      { cmd: 'plugin:window|hide', args: { label: 'capsule' } },
      { cmd: 'plugin:window|set_skip_taskbar', args: { label: 'main', skip: false } },
      { cmd: 'plugin:window|monitor_from_point', args: { x: 1, y: 2 } },
    ]);
  });

  it('hear their own window events', async () => {
    const { globals } = fakeBridge((m) => (m.cmd === 'plugin:event|listen' ? { ok: 1 } : { ok: null }));
    installWebkitTransport(globals, setTransport);
    const focus = vi.fn();
    await currentWindow().onFocusChanged(focus);
    globals.__VELNOR_EVENTS__!.deliver({ event: 'window:blur', payload: null });
    globals.__VELNOR_EVENTS__!.deliver({ event: 'window:focus', payload: null });
    expect(focus.mock.calls).toEqual([[false], [true]]);
    await expect(windowByLabel('main').onMoved(() => {})).rejects.toThrow('not delivered to this page');
  });
});
