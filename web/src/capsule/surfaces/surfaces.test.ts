import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../host', () => ({
  invoke: vi.fn(async () => null),
  currentWindow: () => ({ setSize: async () => {}, setPosition: async () => {}, scaleFactor: async () => 1, innerSize: async () => ({ width: 0, height: 0 }), outerPosition: async () => ({ x: 0, y: 0 }) }),
  windowByLabel: () => ({ show: async () => {}, setFocus: async () => {} }),
  listen: vi.fn(async () => () => {}),
}));
vi.mock('../../command-bus', () => ({ commandBus: { execute: vi.fn() } }));

import { invoke } from '../../host';
import { createLightWindowMachine } from '../machine';
import { closePromptSurface, openPromptSurface, resetPromptSurfaceForTests } from '../prompt-surface';
import { lightWindowMachine } from '../machine';
import { answerPrompt, initialPromptValue, promptInputKind, watchActivePrompt, type PromptBus, type PromptView } from './prompt-form';
import { ToastController, toastWindowSize, type ToastHost } from './toast';
import { TrayPopupController, type TrayPopupHost } from './tray-popup';

const cursor = { x: 500, y: 500, dpi_scale: 1, monitor_x: 0, monitor_y: 0, monitor_width: 1920, monitor_height: 1080 };

function toastHost(calls: string[]): ToastHost {
  const step = (name: string) => async () => void calls.push(name);
  return {
    hide: step('hide'),
    setSize: async (s) => void calls.push(`size ${s.width}x${s.height}`),
    setPosition: async (p) => void calls.push(`pos ${p.x},${p.y}`),
    showNoActivate: step('show'),
    writeClipboard: async (text) => void calls.push(`copy ${text}`),
    logGeometry: async () => {},
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('toast surface', () => {
  it('hides, sizes, places and shows the window for the bubble; the machine returns to idle after the exit', async () => {
    const calls: string[] = [];
    const machine = createLightWindowMachine();
    const toast = new ToastController(toastHost(calls), machine, () => Date.now());
    expect(toast.receive({ level: 'success', message: 'Saved', cursor })).toBe(true);
    expect(machine.state).toBe('toast');
    await toast.place({ width: 200, height: 30 });
    expect(calls).toEqual(['hide', 'size 212x42', 'pos 394,520', 'show']);
    vi.advanceTimersByTime(800);
    expect(toast.view?.leaving).toBe(true);
    vi.advanceTimersByTime(199);
    expect(machine.state).toBe('toast');
    vi.advanceTimersByTime(1);
    expect(machine.state).toBe('idle');
    expect(toast.view).toBeNull();
    expect(calls.at(-1)).toBe('hide');
  });

  it('drops a toast during another, and shows one after the first has left', () => {
    const machine = createLightWindowMachine();
    const toast = new ToastController(toastHost([]), machine, () => Date.now());
    toast.receive({ level: 'info', message: 'one' });
    expect(toast.receive({ level: 'info', message: 'two' })).toBe(false);
    expect(toast.view?.payload.message).toBe('one');
    vi.advanceTimersByTime(1000);
    expect(toast.receive({ level: 'info', message: 'three' })).toBe(true);
    expect(toast.view?.payload.message).toBe('three');
  });

  it('holds while hovered: an error hovered after 1500 ms and left 5 s later stays 500 ms more', () => {
    const machine = createLightWindowMachine();
    const toast = new ToastController(toastHost([]), machine, () => Date.now());
    toast.receive({ level: 'error', message: 'Failed' });
    vi.advanceTimersByTime(1500);
    let hovered = true;
    toast.hold(() => hovered);
    vi.advanceTimersByTime(5000);
    expect(toast.view?.leaving).toBe(false);
    hovered = false;
    vi.advanceTimersByTime(250);
    vi.advanceTimersByTime(499);
    expect(toast.view?.leaving).toBe(false);
    vi.advanceTimersByTime(1);
    expect(toast.view?.leaving).toBe(true);
  });

  it('is refused in tray-popup mode, and a toast that was never placed still gives the window back', async () => {
    const machine = createLightWindowMachine();
    machine.to('tray-popup');
    const toast = new ToastController(toastHost([]), machine, () => Date.now());
    expect(toast.receive({ level: 'info', message: 'x' })).toBe(false);
    machine.to('idle');
    toast.receive({ level: 'warning', message: 'x', duration: 100 });
    vi.advanceTimersByTime(300);
    expect(machine.state).toBe('idle');
  });

  it('abandons the show steps of a toast replaced meanwhile, and logs a failed copy', async () => {
    const calls: string[] = [];
    const machine = createLightWindowMachine();
    const host = toastHost(calls);
    const toast = new ToastController({ ...host, writeClipboard: async () => Promise.reject(new Error('busy')) }, machine, () => Date.now());
    toast.receive({ level: 'info', message: 'a', copyText: 'abc', cursor });
    const placing = toast.place(null);
    vi.advanceTimersByTime(1000);
    toast.receive({ level: 'info', message: 'b' });
    await placing;
    // The first toast's steps stop after the hide; the second hide is its exit.
    expect(calls).toEqual(['hide', 'hide']);
    await toast.copy();
    expect(console.warn).not.toHaveBeenCalledWith('[toast] copy failed:', expect.anything());
    vi.advanceTimersByTime(1000);
    expect(toast.receive({ level: 'info', message: 'c', copyText: 'abc' })).toBe(true);
    await toast.copy();
    expect(console.warn).toHaveBeenCalledWith('[toast] copy failed:', expect.any(Error));
    expect(toastWindowSize(null)).toEqual({ width: 260, height: 36 });
  });
});

function trayHost(calls: string[]): TrayPopupHost {
  const step = (name: string) => async () => void calls.push(name);
  return {
    hide: step('hide'),
    setSize: async (s) => void calls.push(`size ${s.width}x${s.height}`),
    setPosition: async (p) => void calls.push(`pos ${p.x},${p.y}`),
    showTopmost: step('show'),
    activate: step('activate'),
    setNoActivate: step('no-activate'),
    logGeometry: async () => {},
    showWindow: async (label) => void calls.push(`window ${label}`),
    run: async (command) => void calls.push(`run ${command}`),
    quit: step('quit'),
  };
}

describe('tray popup surface', () => {
  const payload = { x: 100, y: 1000, dpi_scale: 1, monitor_x: 0, monitor_y: 0, monitor_width: 1920, monitor_height: 1080 };

  it('shows once, 30 ms after the size settles, right of a cursor near the left edge, and takes the focus', async () => {
    const calls: string[] = [];
    const machine = createLightWindowMachine();
    const tray = new TrayPopupController(trayHost(calls), machine);
    await tray.open(payload);
    expect(machine.state).toBe('tray-popup');
    tray.measured(200);
    vi.advanceTimersByTime(20);
    tray.measured(250.2);
    await vi.advanceTimersByTimeAsync(30);
    expect(calls).toEqual(['hide', 'size 200x206', 'size 200x257', 'pos 100,743', 'show', 'activate']);
    tray.measured(260);
    await vi.advanceTimersByTimeAsync(100);
    expect(calls.filter((c) => c === 'show')).toHaveLength(1);
  });

  it('closes 100 ms after losing the focus unless it comes back; items close first, Quit does not', async () => {
    const calls: string[] = [];
    const machine = createLightWindowMachine();
    const tray = new TrayPopupController(trayHost(calls), machine);
    await tray.open(payload);
    tray.blurred();
    vi.advanceTimersByTime(50);
    tray.focused();
    await vi.advanceTimersByTimeAsync(100);
    expect(machine.state).toBe('tray-popup');
    await tray.choose('quit');
    expect(machine.state).toBe('tray-popup');
    calls.length = 0;
    await tray.choose('capsule');
    expect(machine.state).toBe('idle');
    expect(calls).toEqual(['hide', 'no-activate', 'window main', 'run window.openCapsuleSettings']);
    await tray.open(payload);
    tray.blurred();
    await vi.advanceTimersByTimeAsync(100);
    expect(machine.state).toBe('idle');
  });
});

describe('workflow prompt', () => {
  const prompt = (extra: Partial<PromptView>): PromptView => ({ sessionId: 's', revision: 1, label: 'Name', expectedType: 'text', ...extra });

  it.each([
    ['options', prompt({ validation: { options: [{ value: 'a' }, { value: 'b' }] } }), 'select', 'a'],
    ['boolean', prompt({ expectedType: 'boolean' }), 'checkbox', false],
    ['number', prompt({ expectedType: 'number' }), 'number', null],
    ['text with default', prompt({ defaultValue: 'x' }), 'text', 'x'],
    ['text', prompt({}), 'text', ''],
  ])('%s', (_name, p, kind, initial) => {
    expect(promptInputKind(p)).toBe(kind);
    expect(initialPromptValue(p)).toEqual(initial);
  });

  it('polls every 250 ms, counting a failed poll as none, and shows refusals and failures', async () => {
    let answer: PromptView | null | Error = prompt({});
    const bus: PromptBus = {
      active: async () => {
        if (answer instanceof Error) throw answer;
        return answer;
      },
      submit: async (_p, value) => (value === 'bad' ? { ok: false, reason: 'invalid-value', message: 'workflow.error.promptPattern' } : value === 'boom' ? Promise.reject(new Error('x')) : { ok: true }),
      cancel: async () => ({ ok: false, reason: 'stale-revision' }),
    };
    const seen: Array<string | null> = [];
    const stop = watchActivePrompt(bus, (p) => seen.push(p?.sessionId ?? null));
    await vi.advanceTimersByTimeAsync(0);
    answer = new Error('bus down');
    await vi.advanceTimersByTimeAsync(250);
    stop();
    expect(seen).toEqual(['s', null]);
    expect(await answerPrompt(bus, prompt({}), 'submit', 'ok')).toBeNull();
    expect(await answerPrompt(bus, prompt({}), 'submit', 'bad')).toBe('workflow.error.promptPattern');
    expect(await answerPrompt(bus, prompt({}), 'submit', 'boom')).toBe('workflow.prompt.invalidValue');
    expect(await answerPrompt(bus, prompt({}), 'cancel')).toBe('workflow.prompt.invalidValue');
  });

  it('opening while a toast owns the window goes through idle to the prompt', async () => {
    resetPromptSurfaceForTests();
    const moves: string[] = [];
    const stop = lightWindowMachine.onTransition((next, previous) => moves.push(`${previous}>${next}`));
    lightWindowMachine.to('toast');
    await openPromptSurface({ sessionId: 's1' });
    expect(moves).toEqual(['idle>toast', 'toast>idle', 'idle>workflow-prompt']);
    expect(invoke).toHaveBeenCalledWith('show_window_no_activate', { label: 'capsule', topmost: true });
    lightWindowMachine.to('idle');
    stop();
  });

  it('does not show a form that was closed while its monitor was looked up', async () => {
    resetPromptSurfaceForTests();
    let answer: (info: unknown) => void = () => {};
    vi.mocked(invoke).mockImplementation(async (cmd: string) => (cmd === 'get_cursor_info_for_point' ? new Promise((resolve) => (answer = resolve)) : null));
    const opening = openPromptSurface({ sessionId: 's2', triggerPoint: { x: 3000, y: 1500 } });
    await closePromptSurface('s2');
    answer({ x: 3000, y: 1500, dpi_scale: 2, monitor_x: 0, monitor_y: 0, monitor_width: 3840, monitor_height: 2160 });
    await opening;
    expect(vi.mocked(invoke).mock.calls.map((c) => c[0])).not.toContain('position_and_show_light_window');
    expect(lightWindowMachine.state).toBe('idle');
    vi.mocked(invoke).mockImplementation(async () => null);
  });
});
