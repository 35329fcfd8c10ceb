import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../host', () => ({ invoke: vi.fn(async () => null) }));
vi.mock('../command-bus', () => ({ commandBus: { execute: vi.fn() } }));

import { capsuleStore, hideCapsuleState, resetCapsuleStoreForTests } from './capsule-store';
import {
  clickEntersKeyboardMode,
  enterKeyboardMode,
  FOCUS_FAILED,
  followCapsuleShows,
  keyboardModeStore,
  leaveKeyboardMode,
  RESTORE_FAILED,
  setKeyboardModeHost,
  type CapsuleClickTarget,
  type KeyboardModeHost,
} from './keyboard-mode';

let calls: string[];
let host: KeyboardModeHost;
let warnings: string[];

beforeEach(() => {
  calls = [];
  warnings = [];
  host = {
    activate: vi.fn(async () => void calls.push('activate_window')),
    restoreNoActivate: vi.fn(async () => void calls.push('set_window_no_activate')),
    showErrorToast: vi.fn(async (message: string) => void calls.push(`toast:${message}`)),
  };
  setKeyboardModeHost(host);
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(args.map(String).join(' ')));
  resetCapsuleStoreForTests();
  keyboardModeStore.setState({ on: false });
});

afterEach(() => {
  setKeyboardModeHost(null);
  vi.restoreAllMocks();
});

const show = (patch: Partial<ReturnType<typeof capsuleStore.getState>> = {}) =>
  capsuleStore.setState({ visible: true, showKey: capsuleStore.getState().showKey + 1, ...patch });

describe('whether a click enters keyboard mode', () => {
  it.each<[string, string, CapsuleClickTarget, boolean, boolean]>([
    ['not a selection trigger, executable', 'tray', 'executable', true, true],
    ['selection trigger, executable', 'drag-select', 'executable', true, false],
    ['double-click selection, executable', 'double-click', 'executable', true, false],
    ['selection trigger, inside a popup', 'keyboard', 'group-popup', true, false],
    ['selection trigger, real click on a group', 'drag-select', 'group-button', true, false],
    ['selection trigger, key press on a group', 'drag-select', 'group-button', false, true],
    ['selection trigger, the frame around', 'drag-select', 'other', true, true],
  ])('%s', (_name, trigger, target, realClick, enters) => {
    expect(clickEntersKeyboardMode({ trigger, target, realClick })).toBe(enters);
  });
});

describe('keyboard mode', () => {
  it('activates the window once per show and restores no-activate when the capsule hides', async () => {
    const stop = followCapsuleShows();
    show();
    const key = capsuleStore.getState().showKey;
    expect(await enterKeyboardMode(key)).toBe(true);
    expect(await enterKeyboardMode(key)).toBe(true);
    expect(keyboardModeStore.getState().on).toBe(true);
    hideCapsuleState();
    await vi.waitFor(() => expect(calls).toEqual(['activate_window', 'set_window_no_activate']));
    expect(keyboardModeStore.getState().on).toBe(false);
    stop();
  });

  it('does nothing for a show that is over, and leaving when off calls nothing', async () => {
    show();
    const stale = capsuleStore.getState().showKey;
    show();
    expect(await enterKeyboardMode(stale)).toBe(false);
    await leaveKeyboardMode();
    expect(calls).toEqual([]);
  });

  it('a new show that did not ask for it ends the mode; one that did keeps it', async () => {
    const stop = followCapsuleShows();
    show();
    await enterKeyboardMode(capsuleStore.getState().showKey);
    show({ keyboardModeRequested: true });
    expect(keyboardModeStore.getState().on).toBe(true);
    show({ keyboardModeRequested: false });
    await vi.waitFor(() => expect(calls).toContain('set_window_no_activate'));
    expect(keyboardModeStore.getState().on).toBe(false);
    stop();
  });

  it('a failed activation is logged, shown as an error toast and leaves the mode off', async () => {
    host.activate = vi.fn(async () => {
      throw new Error('no such window');
    });
    show();
    expect(await enterKeyboardMode(capsuleStore.getState().showKey)).toBe(false);
    expect(keyboardModeStore.getState().on).toBe(false);
    expect(warnings).toEqual([`[capsule-keyboard] ${FOCUS_FAILED}: Error: no such window`]);
    expect(calls).toEqual([`toast:${FOCUS_FAILED}`]);
  });

  it('a failed restore is reported, and a failing toast is logged', async () => {
    host.restoreNoActivate = vi.fn(async () => {
      throw new Error('gone');
    });
    host.showErrorToast = vi.fn(async () => {
      throw new Error('toast down');
    });
    show();
    await enterKeyboardMode(capsuleStore.getState().showKey);
    await leaveKeyboardMode();
    expect(warnings).toEqual([`[capsule-keyboard] ${RESTORE_FAILED}: Error: gone`, '[capsule-keyboard] failed to show focus error toast: Error: toast down']);
    expect(host.showErrorToast).toHaveBeenCalledWith(RESTORE_FAILED);
  });
});
