import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ExecutableButtonController, type ButtonStatus } from './feedback';
import { promoteBinding, visibleButtonCount, visibleSlotCount } from './layout';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const after = (ms: number, value: unknown = null) => new Promise((resolve) => setTimeout(() => resolve(value), ms));

function recorder(execute: (signal: AbortSignal) => unknown, extra = {}) {
  const statuses: ButtonStatus[] = [];
  const button = new ExecutableButtonController({ execute, ...extra }, (view) => {
    if (statuses[statuses.length - 1] !== view.status) statuses.push(view.status);
  });
  return { button, statuses };
}

describe('executable button', () => {
  it('never shows the spinner for a run ending in 100 ms, and shows it for a slow one', async () => {
    const fast = recorder(() => after(100));
    void fast.button.click();
    await vi.advanceTimersByTimeAsync(100);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fast.statuses).toEqual(['idle', 'success', 'idle']);

    const slow = recorder(() => after(400));
    void slow.button.click();
    await vi.advanceTimersByTimeAsync(150);
    expect(slow.button.state.status).toBe('loading');
  });

  it('a second click aborts a cancellable run without an error', async () => {
    const onCancel = vi.fn();
    const { button } = recorder((signal) => new Promise((_, reject) => signal.addEventListener('abort', () => reject(new Error('aborted')))), {
      cancellable: true,
      onCancel,
    });
    void button.click();
    await vi.advanceTimersByTimeAsync(200);
    await button.click();
    await vi.advanceTimersByTimeAsync(10);
    expect(onCancel).toHaveBeenCalledOnce();
    expect(button.state).toMatchObject({ status: 'idle', running: false, message: null });
  });

  it('shows a warning message as success for 800 ms and a failure for 2000 ms', async () => {
    const warning = recorder(() => ({ message: 'careful', level: 'warning' }));
    await warning.button.click();
    expect(warning.button.state).toMatchObject({ status: 'success', message: { text: 'careful', level: 'warning' } });
    await vi.advanceTimersByTimeAsync(800);
    expect(warning.button.state).toMatchObject({ status: 'idle', message: null });

    const failure = recorder(() => ({ kind: 'failure', error: { message: 'boom' } }));
    await failure.button.click();
    expect(failure.button.state.status).toBe('error');
    await vi.advanceTimersByTimeAsync(1999);
    expect(failure.button.state.status).toBe('error');
    await vi.advanceTimersByTimeAsync(1);
    expect(failure.button.state.status).toBe('idle');
  });
});

describe('bar and slot editor fit', () => {
  it.each([
    [6, 100, 24, 24, 2],
    [6, 108, 24, 24, 3],
    [3, 80, 24, 24, 3],
    [6, null, 24, 24, 6],
  ])('%i buttons in %s px', (n, bar, button, overflow, visible) => {
    expect(visibleButtonCount(n, bar, button, overflow)).toBe(visible);
  });

  it.each([
    [3, 124, 3],
    [3, 120, 1],
    [8, 200, 4],
    [2, 20, 0],
  ])('%i bindings with 28 px chips in %i px', (n, container, visible) => {
    expect(visibleSlotCount(n, { chip: 28, overflow: 28, add: 28, container })).toBe(visible);
  });

  it('promotes an overflowing binding to the last visible place', () => {
    expect(promoteBinding(['a', 'b', 'c', 'd', 'e', 'f'], 5, 4)).toEqual(['a', 'b', 'c', 'f', 'd', 'e']);
    expect(promoteBinding(['a', 'b'], 1, 0)).toEqual(['b', 'a']);
  });
});
