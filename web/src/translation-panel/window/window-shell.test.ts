import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { localSet, storeGet, storeSet } from '../../shell/store';
import { openMemoryStores } from '../testing/stores';
import { AutoResizeController } from './auto-resize-controller';
import type { WindowLifecycleRecord } from './lifecycle';
import { TranslationWindowShell } from './window-shell';
import { setTranslationPinnedFlag, TranslationWindowMachine } from './translation-window-machine';

function setup(options: { measure?: number; record?: () => WindowLifecycleRecord } = {}) {
  const machine = new TranslationWindowMachine();
  const controller = new AutoResizeController();
  const sizes: Array<{ width: number; height: number }> = [];
  const resetPanel = vi.fn();
  const invoke = vi.fn(async (cmd: string) => {
    if (cmd === 'get_window_lifecycle_state') return options.record?.() ?? { label: 'translation', version: 3, intent: 'show' };
    if (cmd === 'get_translation_pinned') return false;
    return null;
  });
  const shell = new TranslationWindowShell({
    invoke: invoke as never,
    machine,
    controller,
    resetPanel,
    window: {
      setSize: async (size) => void sizes.push(size as { width: number; height: number }),
      setMinSize: async () => {},
      isMaximized: async () => false,
      isMinimized: async () => false,
      scaleFactor: async () => 1,
    },
  });
  if (options.measure !== undefined) controller.registerMeasure(() => options.measure!);
  return { shell, machine, sizes, resetPanel, invoke };
}

beforeEach(async () => {
  await openMemoryStores();
  setTranslationPinnedFlag(false);
});
afterEach(() => vi.useRealTimers());

describe('translation window shell sizing', () => {
  it.each([
    ['content of 650 px opens 650 high', 650, null, 650],
    ['content of 300 px opens the default 600', 300, null, 600],
    ['a remembered height of 1000 opens at the 800 maximum', 0, 1000, 800],
  ])('%s', async (_name, measure, remembered, expected) => {
    if (remembered !== null) {
      await storeSet('translation.rememberHeight', true);
      await localSet('local.translation.savedSize', { width: 0, height: remembered });
    }
    const { shell, sizes } = setup({ measure });
    await shell.mount();
    await shell.handleShow();
    expect(sizes.at(-1)).toEqual({ width: 400, height: expected });
  });

  it('forces the unsupported dynamic height off on mount', async () => {
    await storeSet('translation.autoResize', true);
    const { shell } = setup();
    await shell.mount();
    expect(storeGet('translation.autoResize')).toBe(false);
  });

  it('ignores resizes below 200 × 150 and remembers the width of a larger one', async () => {
    vi.useFakeTimers();
    const { shell } = setup();
    await shell.mount();
    shell.handleResize({ width: 180, height: 400 });
    await vi.advanceTimersByTimeAsync(60);
    expect(storeGet('translation.rememberWidth')).toBe(true);
    const { localGet } = await import('../../shell/store');
    expect(localGet('local.translation.savedSize')).toBeNull();
    shell.handleResize({ width: 500, height: 700 });
    await vi.advanceTimersByTimeAsync(60);
    expect(localGet('local.translation.savedSize')).toEqual({ width: 500, height: 0 });
  });
});

describe('translation window shell visibility', () => {
  it('close then show starts empty', async () => {
    const { shell, machine, resetPanel, invoke } = setup();
    await shell.mount();
    await shell.handleShow();
    await shell.close();
    expect(machine.current).toBe('hidden');
    expect(resetPanel).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith('hide_window', { label: 'translation' });
  });

  it('a blur of a plain show resets the panel after 150 ms', async () => {
    vi.useFakeTimers();
    const { shell, machine, resetPanel } = setup();
    await shell.handleShow();
    await shell.handleFocusChange(false);
    await vi.advanceTimersByTimeAsync(149);
    expect(resetPanel).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(machine.current).toBe('hidden');
    expect(resetPanel).toHaveBeenCalledTimes(1);
  });

  it('a blur 600 ms after an explicit open keeps the panel and its run', async () => {
    vi.useFakeTimers();
    const openedAt = Date.now();
    const record = () => ({ label: 'translation', version: 4, intent: 'show' as const, openIntent: 'explicitOpen' as const, settlingUntilMs: openedAt + 1000 });
    const { shell, machine, resetPanel } = setup({ record });
    await shell.handleShow();
    await vi.advanceTimersByTimeAsync(600);
    await shell.handleFocusChange(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(machine.current).toBe('visible');
    expect(resetPanel).not.toHaveBeenCalled();
  });

  it('a blur while pinned, or focus regained within 150 ms, keeps the panel visible', async () => {
    vi.useFakeTimers();
    const { shell, machine, resetPanel } = setup();
    await shell.handleShow();
    setTranslationPinnedFlag(true);
    await shell.handleFocusChange(false);
    await vi.advanceTimersByTimeAsync(500);
    setTranslationPinnedFlag(false);
    await shell.handleFocusChange(false);
    await vi.advanceTimersByTimeAsync(100);
    await shell.handleFocusChange(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(machine.current).toBe('visible');
    expect(resetPanel).not.toHaveBeenCalled();
  });

  it('a blur within 300 ms of a resize is ignored', async () => {
    vi.useFakeTimers();
    const { shell, machine } = setup();
    await shell.handleShow();
    shell.handleResize({ width: 500, height: 700 });
    await shell.handleFocusChange(false);
    await vi.advanceTimersByTimeAsync(500);
    expect(machine.current).toBe('visible');
  });
});
