// The bar's groups (hover timer, clicks, busy executables) and keyboard mode
// (focus on show, keys on the bar and in a menu), with fake timers.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../host', () => ({ invoke: vi.fn(async () => null) }));
vi.mock('../command-bus', () => ({ commandBus: { execute: vi.fn() } }));
vi.mock('../shell/store/settings-store', () => ({ storeGet: () => undefined }));
vi.mock('../executables', () => ({ executableMap: { get: () => undefined, subscribe: () => () => {} } }));

import type { ExecutableDefinition } from '../executables/types';
import { initI18n } from '../shell/i18n';
import { CapsuleBar } from './CapsuleBar';
import { capsuleStore, hideCapsuleState, resetCapsuleStoreForTests } from './capsule-store';
import { GROUP_HOVER_CLOSE_MS } from './CapsuleGroup';
import { keyboardModeStore, setKeyboardModeHost } from './keyboard-mode';
import type { CapsuleResolvedItem } from './layout';
import { lightWindowMachine } from './machine';
import { isCapsuleMenuTarget } from './menu-pointer-down';
import type { CapsuleRunServices } from './run-executable';

beforeAll(() => initI18n('en'));

/** Executables whose run never ends stay busy. */
const pending = new Set<string>();

function executable(id: string, disabled = false): CapsuleResolvedItem {
  const definition: ExecutableDefinition = {
    id,
    label: id,
    category: 'app',
    entryType: 'executable',
    input: 'void',
    output: 'void',
    execute: () => (pending.has(id) ? new Promise(() => {}) : { kind: 'success' } as never),
  };
  return { type: 'executable', id: `item-${id}`, executable: definition, disabled };
}

function group(id: string, triggerMode: 'hover' | 'click' | 'auto', presentation: 'menu' | 'inline', children: CapsuleResolvedItem[]): CapsuleResolvedItem {
  return { type: 'group', id, groupRole: 'custom', label: id, icon: 'Folder', triggerMode, presentation, children };
}

let root: CapsuleResolvedItem[];
const services: CapsuleRunServices = {
  requestSelection: async () => ({ text: '' }),
  openPanelSession: async () => ({ kind: 'displayed' }),
  showErrorToast: async () => null,
};
const hostCalls: string[] = [];
const logs: string[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  pending.clear();
  hostCalls.length = 0;
  logs.length = 0;
  vi.spyOn(console, 'debug').mockImplementation((...args: unknown[]) => void logs.push(args.map(String).join(' ')));
  setKeyboardModeHost({
    activate: async () => void hostCalls.push('activate_window'),
    restoreNoActivate: async () => void hostCalls.push('set_window_no_activate'),
    showErrorToast: async () => null,
  });
  resetCapsuleStoreForTests();
  keyboardModeStore.setState({ on: false });
  while (lightWindowMachine.state !== 'idle') lightWindowMachine.to('idle');
  lightWindowMachine.to('capsule');
  root = [
    executable('copy'),
    executable('search', true),
    group('tools', 'hover', 'menu', [executable('upper'), executable('slow'), executable('lower')]),
    group('more', 'click', 'menu', [executable('a'), executable('b', true), executable('c')]),
    executable('paste'),
  ];
});

afterEach(() => {
  cleanup();
  setKeyboardModeHost(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function showBar() {
  capsuleStore.setState({ visible: true, showKey: capsuleStore.getState().showKey + 1, selectedText: 'hello', trigger: 'drag-select' });
  return render(<CapsuleBar layout={() => ({ root })} services={services} />);
}

const groupButton = (id: string) => document.querySelector<HTMLElement>(`[data-group-button="${id}"]`)!;
const isOpen = (id: string) => groupButton(id).getAttribute('aria-expanded') === 'true';
const focused = () => (document.activeElement as HTMLElement | null)?.getAttribute('aria-label');

describe('capsule groups', () => {
  it('a hover group opens on entry and closes 1000 ms after the pointer leaves, unless it runs an executable', async () => {
    showBar();
    fireEvent.pointerEnter(groupButton('tools'));
    expect(isOpen('tools')).toBe(true);
    fireEvent.pointerLeave(groupButton('tools'));
    act(() => void vi.advanceTimersByTime(GROUP_HOVER_CLOSE_MS - 1));
    expect(isOpen('tools')).toBe(true);
    act(() => void vi.advanceTimersByTime(1));
    expect(isOpen('tools')).toBe(false);

    pending.add('slow');
    fireEvent.pointerEnter(groupButton('tools'));
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'slow' })));
    fireEvent.pointerLeave(groupButton('tools'));
    act(() => void vi.advanceTimersByTime(GROUP_HOVER_CLOSE_MS * 3));
    expect(isOpen('tools')).toBe(true);
    // Opening another group leaves the busy one open.
    fireEvent.click(groupButton('more'));
    expect([isOpen('tools'), isOpen('more')]).toEqual([true, true]);
  });

  it('a click group toggles, an idle one closes when another opens or the pointer enters a top-level executable', async () => {
    showBar();
    fireEvent.click(groupButton('more'), { detail: 1 });
    expect(isOpen('more')).toBe(true);
    fireEvent.click(groupButton('more'), { detail: 1 });
    expect(isOpen('more')).toBe(false);
    fireEvent.click(groupButton('more'), { detail: 1 });
    fireEvent.pointerEnter(groupButton('tools'));
    expect([isOpen('tools'), isOpen('more')]).toEqual([true, false]);
    fireEvent.pointerEnter(screen.getByRole('button', { name: 'copy' }));
    expect(isOpen('tools')).toBe(false);

    pending.add('a');
    fireEvent.click(groupButton('more'), { detail: 1 });
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'a' })));
    fireEvent.click(groupButton('more'), { detail: 1 });
    expect(isOpen('more')).toBe(true);
    act(() => hideCapsuleState());
    expect(screen.queryByRole('button', { name: 'more' })).toBeNull();
  });
});

describe('presses that belong to the capsule', () => {
  it('are those on its executables, its group buttons and inside an open group menu', () => {
    const { container } = showBar();
    fireEvent.click(groupButton('more'), { detail: 1 });
    const popupButton = screen.getByRole('button', { name: 'a' });
    expect(popupButton.closest('[data-capsule-portal]')).not.toBeNull();
    for (const target of [screen.getByRole('button', { name: 'copy' }), groupButton('more'), popupButton, popupButton.parentElement!]) {
      expect(isCapsuleMenuTarget(target, container)).toBe(true);
    }
    expect(isCapsuleMenuTarget(container.querySelector('.capsule-bar'), container)).toBe(false);
  });
});

describe('keyboard mode on the bar', () => {
  const enterMode = () => {
    act(() => keyboardModeStore.setState({ on: true }));
    act(() => void vi.advanceTimersByTime(20));
  };
  const key = (name: string) => act(() => void fireEvent.keyDown(document.activeElement ?? document.body, { key: name }));

  it('focuses the first enabled button on the next frame; arrows, Home and End move over enabled buttons, wrapping', () => {
    showBar();
    enterMode();
    expect(focused()).toBe('copy');
    const order: Array<string | null | undefined> = [];
    for (const name of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowLeft', 'Home', 'End']) {
      key(name);
      order.push(focused());
    }
    expect(order).toEqual(['tools', 'more', 'paste', 'copy', 'paste', 'copy', 'paste']);
  });

  it('leaves the focus where it is when it is already inside', () => {
    showBar();
    screen.getByRole('button', { name: 'paste' }).focus();
    enterMode();
    expect(focused()).toBe('paste');
  });

  it('handled keys never reach the page (where keys dismiss); other keys do', () => {
    const reached: string[] = [];
    const onKey = (event: KeyboardEvent) => void reached.push(event.key);
    document.addEventListener('keydown', onKey);
    showBar();
    enterMode();
    for (const name of ['ArrowRight', 'Enter', ' ', 'Tab', 'End', 'x']) key(name);
    document.removeEventListener('keydown', onKey);
    expect(reached).toEqual(['x']);
  });

  it('a group opened by a key takes the focus; its menu keys wrap over enabled buttons and Escape closes only it', () => {
    showBar();
    enterMode();
    groupButton('more').focus();
    fireEvent.click(groupButton('more'), { detail: 0 });
    act(() => void vi.advanceTimersByTime(20));
    expect(focused()).toBe('a');
    const order: Array<string | null | undefined> = [];
    for (const name of ['ArrowDown', 'ArrowRight', 'ArrowUp', 'ArrowLeft', 'End', 'Home']) {
      key(name);
      order.push(focused());
    }
    expect(order).toEqual(['c', 'a', 'c', 'a', 'c', 'a']);
    key('Escape');
    expect(isOpen('more')).toBe(false);
    expect(focused()).toBe('more');
    expect(keyboardModeStore.getState().on).toBe(true);
  });

  it('Escape on the bar closes the groups and leaves keyboard mode; with none open it runs the after-execution dismissal', async () => {
    showBar();
    enterMode();
    fireEvent.click(groupButton('more'), { detail: 1 });
    fireEvent.pointerEnter(groupButton('tools'));
    groupButton('tools').focus();
    key('Escape');
    expect([isOpen('tools'), isOpen('more')]).toEqual([false, false]);
    expect(keyboardModeStore.getState().on).toBe(false);
    expect(hostCalls).toEqual(['set_window_no_activate']);
    expect(logs.some((l) => l.includes('after-execution executable=none'))).toBe(false);

    enterMode();
    key('Escape');
    expect(logs.some((l) => l.includes('schedule after-execution executable=none'))).toBe(true);
  });
});
