import { afterEach, describe, expect, it, vi } from 'vitest';

import { createResultBatcher } from './result-batcher';

afterEach(() => vi.useRealTimers());

function setup() {
  vi.useFakeTimers();
  const batches: number[][] = [];
  let current: number[] | null = null;
  const batcher = createResultBatcher<number>({
    apply: (n) => {
      if (!current) {
        current = [];
        batches.push(current);
        queueMicrotask(() => (current = null));
      }
      current.push(n);
    },
    frameMs: 16,
    now: () => Date.now(),
  });
  return { batcher, batches };
}

describe('result batcher', () => {
  it('applies a first result at once and the ones during the next frame together, in order', async () => {
    const { batcher, batches } = setup();
    batcher.push(1);
    expect(batches).toEqual([[1]]);
    await vi.advanceTimersByTimeAsync(5);
    batcher.push(2);
    batcher.push(3);
    expect(batches).toEqual([[1]]);
    await vi.advanceTimersByTimeAsync(16);
    expect(batches).toEqual([[1], [2, 3]]);
    await vi.advanceTimersByTimeAsync(100);
    batcher.push(4);
    expect(batches).toEqual([[1], [2, 3], [4]]);
  });

  it('flushes what waits before another event, and drops it when cancelled', async () => {
    const { batcher, batches } = setup();
    batcher.push(1);
    await vi.advanceTimersByTimeAsync(1);
    batcher.push(2);
    batcher.flush();
    expect(batches).toEqual([[1], [2]]);
    await vi.advanceTimersByTimeAsync(1);
    batcher.push(3);
    batcher.cancel();
    await vi.advanceTimersByTimeAsync(100);
    expect(batches).toEqual([[1], [2]]);
  });
});
