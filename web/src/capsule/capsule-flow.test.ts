// The capsule's trigger handling, dismissal guards and runs, over a scripted host.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { invoke } from '../host';
import { installMockHost, type MockHost } from '../shell/testing/mock-transport';
import { capsuleStore, resetCapsuleStoreForTests, type CapsuleTriggerPayload } from './capsule-store';
import { surfaceCoordinator } from './coordinator';
import { handleHostDismiss, handlePageKey, handlePointerSequenceStart, KEYBOARD_DISMISS_DELAY_MS, type DismissEnvironment } from './dismissal';
import { lightWindowMachine } from './machine';
import { MenuPointerDown } from './menu-pointer-down';
import { resetMiniForTests } from './mini/mini-store';
import { runCapsuleExecutable, type CapsuleExecutable, type CapsuleRunServices } from './run-executable';
import { handleCapsuleTrigger } from './trigger';

let storedConfig: unknown = null;
vi.mock('../shell/store/settings-store', () => ({ storeGet: (key: string) => (key === 'capsule.config' ? storedConfig : undefined) }));

const NOW = 1_700_000_000_000;

function payload(patch: Partial<CapsuleTriggerPayload> = {}): CapsuleTriggerPayload {
  return {
    text: 'velnor e2e',
    cursor: { x: 500, y: 300 },
    session_id: 4,
    anchor_cursor: { x: 400, y: 300 },
    release_cursor: { x: 500, y: 300 },
    uia_event_cursor: null,
    mouse_seq: 10,
    monitor: { x: 0, y: 0, width: 1920, height: 1040 },
    dpi_scale: 1,
    trigger: 'drag-select',
    source_process: 'editor',
    source_hwnd: 77,
    source_pid: 4242,
    source_is_light_window: false,
    window_title: 'notes',
    emitted_at_ms: NOW,
    capture_path: '',
    host_total_ms: 3,
    ...patch,
  };
}

const env: DismissEnvironment = { portalHover: () => false, isMenuPointerDown: () => false, cancelPendingPrompt: async () => {} };
let host: MockHost;
let logs: string[];

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  host = installMockHost('capsule', { hide_window: () => null, hide_and_simulate_shortcut: () => null });
  logs = [];
  for (const level of ['debug', 'info', 'warn'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logs.push(args.map(String).join(' ')));
  }
  while (lightWindowMachine.state !== 'idle') lightWindowMachine.to('idle');
  surfaceCoordinator.dispatch({ eventType: 'closeSurface', token: surfaceCoordinator.newToken() });
  resetCapsuleStoreForTests();
  resetMiniForTests();
  storedConfig = null;
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const logged = (part: string) => logs.some((line) => line.includes(part));

describe('capsule-trigger', () => {
  it('drops a trigger from the light window itself and one while a toast owns the window', async () => {
    expect(await handleCapsuleTrigger(payload({ source_is_light_window: true }))).toBe('dropped');
    expect(logged('[capsule-trigger] dropped reason=light-window-source')).toBe(true);
    lightWindowMachine.to('toast');
    expect(await handleCapsuleTrigger(payload())).toBe('dropped');
    expect(logged('[capsule-trigger] dropped reason=machine-transition state=toast')).toBe(true);
    expect(capsuleStore.getState().visible).toBe(false);
  });

  it('shows the capsule from the payload and owns the window', async () => {
    expect(await handleCapsuleTrigger(payload())).toBe('shown');
    const state = capsuleStore.getState();
    expect(state).toMatchObject({ visible: true, showKey: 1, ownerMouseSeq: 10, selectedText: 'velnor e2e', triggerAtMs: NOW });
    expect(state.dismissGuardPoints).toEqual([{ x: 500, y: 300 }, { x: 400, y: 300 }]);
    expect(lightWindowMachine.state).toBe('capsule');
    expect(surfaceCoordinator.getState().exclusive?.surface).toBe('capsule');
  });
});

describe('dismissal', () => {
  const click = (patch: object) => ({ x: 530, y: 300, source: 'mouse', reason: 'pointer-outside', source_hwnd: 77, ...patch });

  it('ignores a click back into the selection within 700 ms and dismisses later', async () => {
    await handleCapsuleTrigger(payload());
    await handleHostDismiss(click({ mouse_seq: 11, emitted_at_ms: NOW + 500 }), env);
    expect(logged('ignore outside-click reason=selection-reselect-guard')).toBe(true);
    expect(capsuleStore.getState().visible).toBe(true);
    await handleHostDismiss(click({ mouse_seq: 12, emitted_at_ms: NOW + 800 }), env);
    expect(logged('fire outside-click')).toBe(true);
    expect(host.callsOf('hide_window')).toEqual([{ label: 'capsule' }]);
    expect(capsuleStore.getState().visible).toBe(false);
    expect(lightWindowMachine.state).toBe('idle');
  });

  it("ignores events at the owner's pointer sequence", async () => {
    await handleCapsuleTrigger(payload());
    await handleHostDismiss(click({ mouse_seq: 10, x: 1500, emitted_at_ms: NOW + 900 }), env);
    expect(logged('reason=before-capsule-owner')).toBe(true);
    await handlePointerSequenceStart(
      { x: 1500, y: 900, mouse_seq: 10, pointer_sequence_reason: 'new-sequence', light_window_input_disposition: 'dismiss-outside' },
      env,
    );
    expect(logged('ignore pointer-start reason=before-capsule-owner')).toBe(true);
    expect(capsuleStore.getState().visible).toBe(true);
  });

  it('a press on a capsule button or popup is not taken for an outside click', async () => {
    await handleCapsuleTrigger(payload());
    const menu = new MenuPointerDown();
    const withMenu: DismissEnvironment = { ...env, isMenuPointerDown: (event) => menu.counts(event) };
    const start = (mouse_seq: number) => ({
      x: 1500,
      y: 900,
      mouse_seq,
      emitted_at_ms: Date.now(),
      pointer_sequence_reason: 'visible-light-window',
      light_window_input_disposition: 'dismiss-outside',
      light_window_point_hit: 'outside',
    });
    vi.advanceTimersByTime(1000);
    menu.record();
    vi.advanceTimersByTime(120);
    await handlePointerSequenceStart(start(11), withMenu);
    expect(logged('ignore pointer-start reason=menu-pointer-down')).toBe(true);
    // The release of the same press, well after the 500 ms, still belongs to it.
    vi.advanceTimersByTime(900);
    await handleHostDismiss(click({ x: 1500, mouse_seq: 11, emitted_at_ms: Date.now() }), withMenu);
    expect(logged('ignore outside-click reason=menu-pointer-down')).toBe(true);
    expect(capsuleStore.getState().visible).toBe(true);
    // A later press outside is a real outside click.
    await handlePointerSequenceStart(start(12), withMenu);
    expect(logged('fire pointer-start')).toBe(true);
    expect(capsuleStore.getState().visible).toBe(false);
  });

  it('keys in the page: a bare Shift never dismisses, the opening chord is let through once, the next key dismisses', async () => {
    await handleCapsuleTrigger(payload({ trigger: 'keyboard', mouse_seq: null }));
    const key = (k: string, ctrl: boolean, at: number) => handlePageKey({ key: k, ctrlKey: ctrl, altKey: false, metaKey: false, shiftKey: k === 'Shift' }, at);
    key('Shift', false, NOW + 50);
    key('c', true, NOW + 100);
    expect(logged('ignore keyboard-dismiss reason=opening-chord')).toBe(true);
    await vi.advanceTimersByTimeAsync(KEYBOARD_DISMISS_DELAY_MS * 4);
    expect(capsuleStore.getState().visible).toBe(true);
    key('c', true, NOW + 150);
    await vi.advanceTimersByTimeAsync(KEYBOARD_DISMISS_DELAY_MS);
    expect(logged('fire document-dismiss reason=key')).toBe(true);
    expect(capsuleStore.getState().visible).toBe(false);
  });

  it('a modified key long after the show, or after a mouse trigger, dismisses at once', async () => {
    for (const [patch, at] of [
      [{ trigger: 'keyboard', mouse_seq: null }, NOW + 400],
      [{}, NOW + 100],
    ] as const) {
      await handleCapsuleTrigger(payload(patch));
      handlePageKey({ key: 'v', ctrlKey: true, altKey: false, metaKey: false, shiftKey: false }, at);
      await vi.advanceTimersByTimeAsync(KEYBOARD_DISMISS_DELAY_MS);
      expect(capsuleStore.getState().visible).toBe(false);
    }
    expect(logged('opening-chord')).toBe(false);
  });
});

describe('running executables from the capsule', () => {
  const services: CapsuleRunServices = {
    requestSelection: async () => ({ text: 'fetched' }),
    openPanelSession: async () => ({ kind: 'displayed' }),
    showErrorToast: async () => null,
  };
  const simulating = (id: string, key: string): CapsuleExecutable => ({
    id,
    input: 'text',
    output: 'void',
    execute: (_context, options) => (options.nativePrehide ? invoke('hide_and_simulate_shortcut', { label: 'capsule', key }) : null),
  });

  it('cut answers the success mark at once and presses the key 250 ms later', async () => {
    await handleCapsuleTrigger(payload());
    await expect(runCapsuleExecutable(simulating('app:core/cut', 'x'), services)).resolves.toEqual({ kind: 'success' });
    await vi.advanceTimersByTimeAsync(249);
    expect(host.callsOf('hide_and_simulate_shortcut')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.callsOf('hide_and_simulate_shortcut')).toEqual([{ label: 'capsule', key: 'x' }]);
  });

  it('with keep-open and a dismiss override for copy, only copy dismisses', async () => {
    storedConfig = { afterExecutionMode: 'keep-open', executableAfterExecutionModeByExecutableId: { 'app:core/copy': 'dismiss' } };
    await handleCapsuleTrigger(payload());
    const plain = (id: string): CapsuleExecutable => ({ id, input: 'text', output: 'void', execute: () => null });
    await runCapsuleExecutable(plain('app:core/open-in-browser'), services);
    await vi.advanceTimersByTimeAsync(1000);
    expect(capsuleStore.getState().visible).toBe(true);
    expect(logged('skip after-execution executable=app:core/open-in-browser')).toBe(true);
    await runCapsuleExecutable(plain('app:core/copy'), services);
    await vi.advanceTimersByTimeAsync(300);
    expect(logged('fire after-execution executable=app:core/copy')).toBe(true);
    expect(capsuleStore.getState().visible).toBe(false);
  });

  it('fetches the selection for a selection trigger without text', async () => {
    await handleCapsuleTrigger(payload({ text: '', trigger: 'double-click' }));
    const seen: Array<string | undefined> = [];
    const echo: CapsuleExecutable = { id: 'app:text/upper', input: 'text', output: 'void', execute: (c) => void seen.push(c.text) };
    await runCapsuleExecutable(echo, services);
    expect(seen).toEqual(['fetched']);
    expect(capsuleStore.getState().selectedText).toBe('fetched');
    const failing = { ...services, requestSelection: async () => Promise.reject(new Error('none')) };
    capsuleStore.setState({ selectedText: '' });
    await expect(runCapsuleExecutable(echo, failing)).resolves.toEqual({ message: 'Failed to fetch text', level: 'error' });
  });
});
