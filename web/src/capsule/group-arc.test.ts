import { describe, expect, it } from 'vitest';

import { arcFits, arcLayout, arcReach, arcSpread } from './group-arc';

const round = (v: number) => Math.round(v * 100) / 100;

describe('arc geometry', () => {
  it.each([
    // n, button, spread, radius, stage, first button
    [1, 30, 0, 30, { width: 92, height: 53 }, { left: 30, top: 15 }],
    [2, 30, 78.59, 30, { width: 92, height: 46.22 }, { left: 11, top: 8.22 }],
    [2, 28, 73.74, 30, { width: 92, height: 46 }, { left: 12, top: 10 }],
    [3, 30, 60, 38, { width: 134.11, height: 56 }, { left: 16, top: 6 }],
    [4, 30, 40, 58.48, { width: 148.95, height: 77.95 }, { left: 7.83, top: 14.24 }],
  ])('%i buttons of %i px', (n, s, spread, radius, stage, first) => {
    const layout = arcLayout(n, s);
    expect(round(arcSpread(n, s))).toBe(spread);
    expect(round(layout.radius)).toBe(radius);
    expect({ width: round(layout.stage.width), height: round(layout.stage.height) }).toEqual(stage);
    expect({ left: round(layout.buttons[0].left), top: round(layout.buttons[0].top) }).toEqual(first);
    expect(Math.min(...layout.buttons.map((b) => b.top))).toBeGreaterThanOrEqual(6);
  });

  it('three buttons use the flat shape: outer ones up, the middle one 12 px lower', () => {
    const layout = arcLayout(3, 30);
    expect(layout.buttons.map((b) => round(b.top))).toEqual([6, 18, 6]);
    expect(round(arcReach(layout, 30))).toBe(41.73);
  });

  it.each([
    [0, 30, null, null, false],
    [1, 30, null, null, true],
    [2, 30, null, null, true],
    [3, 30, null, null, true],
    [4, 30, null, null, false], // its outer buttons lie beyond the comfort distance
    [6, 30, null, null, false],
    [1, 30, { x: 500, y: 1003 }, { x: 0, y: 0, width: 1920, height: 1080 }, true],
    [1, 30, { x: 500, y: 1004 }, { x: 0, y: 0, width: 1920, height: 1080 }, false],
  ])('%i buttons of %i px at %o fit: %s', (n, s, cursor, monitor, fits) => {
    expect(arcFits(n, s, cursor, monitor)).toBe(fits);
  });
});
