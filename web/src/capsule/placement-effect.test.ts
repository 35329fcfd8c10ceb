import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CapsuleWindowSizer, type CapsuleSize } from './placement-effect';

const BAR = { width: 92, height: 56 };
const WITH_POPUP = { width: 300, height: 273 };
const MEASURE_EVERY_MS = 16;

describe('CapsuleWindowSizer', () => {
  let measured: CapsuleSize;
  let stale: boolean;
  let applied: Array<[CapsuleSize, string]>;
  let sizer: CapsuleWindowSizer;

  // The page measures on a timer all the time the capsule is shown.
  const measureFor = (ms: number) => {
    for (let t = 0; t < ms; t += MEASURE_EVERY_MS) {
      sizer.observe(measured);
      vi.advanceTimersByTime(MEASURE_EVERY_MS);
    }
  };

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    measured = BAR;
    stale = false;
    applied = [];
    sizer = new CapsuleWindowSizer({ measure: () => measured, stale: () => stale, apply: (size, phase) => void applied.push([size, phase]) });
    sizer.start(BAR);
  });

  afterEach(() => {
    sizer.dispose();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('grows at once for a popup and shrinks back to the bar once it has closed, while measurements go on', () => {
    measured = WITH_POPUP;
    measureFor(100);
    expect(applied).toEqual([[WITH_POPUP, 'resize']]);
    measured = BAR;
    measureFor(1000);
    expect(applied).toEqual([[WITH_POPUP, 'resize'], [BAR, 'delayed-shrink']]);
    expect(sizer.size).toEqual(BAR);
  });

  it('grows per dimension to the larger of both sizes', () => {
    sizer.observe({ width: 60, height: 200 });
    expect(applied).toEqual([[{ width: 92, height: 200 }, 'resize']]);
  });

  it.each([
    ['a new grow cancels the pending shrink', { width: 300, height: 300 }, [[{ width: 300, height: 300 }, 'resize']]],
    ['a size back to the current one cancels it', WITH_POPUP, []],
  ])('%s', (_name, next, expected) => {
    measured = WITH_POPUP;
    sizer.observe(WITH_POPUP);
    applied = [];
    measured = BAR;
    sizer.observe(BAR);
    vi.advanceTimersByTime(100);
    measured = next;
    sizer.observe(next);
    measureFor(1000);
    expect(applied).toEqual(expected);
  });

  it('applies no shrink for a show that is no longer current', () => {
    sizer.observe(WITH_POPUP);
    applied = [];
    measured = BAR;
    sizer.observe(BAR);
    stale = true;
    vi.advanceTimersByTime(1000);
    expect(applied).toEqual([]);
  });
});
