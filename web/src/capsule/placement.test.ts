import { describe, expect, it } from 'vitest';

import { calcCapsulePosition, calcMiniPosition, calcMiniResizeY, calcPromptPosition, calcToastPosition, calcTrayPopupPosition, calculateMiniRepositionForHighlight } from './placement';

const monitor = { x: 0, y: 0, width: 1920, height: 1040 };

describe('capsule placement', () => {
  it.each([
    ['below', { x: 500, y: 300 }, 0, 0, { x: 400, y: 314 }],
    ['below near the bottom goes above', { x: 500, y: 1020 }, 0, 0, { x: 400, y: 964 }],
    ['above', { x: 500, y: 300 }, 0, 0, { x: 400, y: 244 }],
    ['above near the top goes below', { x: 500, y: 20 }, 0, 0, { x: 400, y: 34 }],
    ['right near the edge goes left', { x: 1900, y: 300 }, 0, 0, { x: 1686, y: 279 }],
    ['left near the edge goes right', { x: 10, y: 300 }, 0, 0, { x: 24, y: 279 }],
    ['clamped into the monitor', { x: 5, y: 300 }, 0, 0, { x: 8, y: 314 }],
    ['fixed-bottom keeps a large offset', { x: 5, y: 5 }, 5000, 0, { x: 5860, y: 966 }],
  ] as const)('%s', (name, cursor, offsetX, offsetY, expected) => {
    const position = name.split(' ')[0] as 'below';
    expect(calcCapsulePosition({ cursor, monitor, dpiScale: 1, position, offsetX, offsetY })).toEqual(expected);
  });

  it('divides screen pixels by the DPI scale', () => {
    expect(calcCapsulePosition({ cursor: { x: 1000, y: 600 }, monitor: { x: 0, y: 0, width: 3840, height: 2160 }, dpiScale: 2, position: 'below' })).toEqual({ x: 400, y: 314 });
  });
});

describe('surface placements', () => {
  it('opens the workflow prompt at logical pixels inside the work area at scale 2', () => {
    const work = { x: 0, y: 0, width: 3840, height: 2160 };
    expect(calcPromptPosition({ x: 3000, y: 1500 }, 2, work)).toEqual({ x: 1476, y: 766 });
    // Near the bottom right corner the form stays 8 px inside.
    expect(calcPromptPosition({ x: 3830, y: 2150 }, 2, work)).toEqual({ x: 1552, y: 904 });
    expect(calcPromptPosition({ x: 10, y: 10 }, 1, null)).toEqual({ x: 0, y: 26 });
  });

  const cursor = (x: number, y: number, scale = 1) => ({ x, y, dpi_scale: scale, monitor_x: 0, monitor_y: 0, monitor_width: 1920, monitor_height: 1040 });

  it('puts a toast above a cursor near the bottom edge', () => {
    expect(calcToastPosition(cursor(500, 1030), 260, 36)).toEqual({ x: 370, y: 974 });
    expect(calcToastPosition(cursor(500, 300), 260, 36)).toEqual({ x: 370, y: 320 });
  });

  it('opens the tray popup right of a cursor near the left edge', () => {
    expect(calcTrayPopupPosition(cursor(100, 1000), 300)).toEqual({ x: 100, y: 700 });
    expect(calcTrayPopupPosition(cursor(1500, 100), 300)).toEqual({ x: 1300, y: 100 });
  });

  it('moves the mini panel above a highlight near the bottom edge', () => {
    const { target, diagnostics } = calculateMiniRepositionForHighlight({ x: 900, y: 1000, width: 40, height: 20 }, { x: 100, y: 100, width: 320, height: 200 }, monitor, 1);
    expect(target).toEqual({ x: 760, y: 794, width: 320, height: 200 });
    expect(diagnostics.willMove).toBe(true);
  });

  // A word at the top left, its line 22 to 35, the pointer in it; a 320 x 120 card.
  const word = { x: 30, y: 22, width: 42, height: 13 };
  it.each([
    ['under the cursor without a word', { x: 40, y: 28 }, null, 1, { x: 8, y: 42 }],
    ['below the word line, not on the line below the pointer', { x: 40, y: 28 }, word, 1, { x: 8, y: 49 }],
    ['below a pointer resting under the word box', { x: 40, y: 40 }, word, 1, { x: 8, y: 54 }],
    ['above the word line at the bottom edge', { x: 600, y: 1020 }, { x: 580, y: 1012, width: 40, height: 16 }, 1, { x: 440, y: 878 }],
    ['in logical pixels at scale 2', { x: 80, y: 56 }, { x: 60, y: 44, width: 84, height: 26 }, 2, { x: 8, y: 49 }],
  ] as const)('places the mini panel %s', (_, cursor, keepClear, scale, expected) => {
    const screen = { x: 0, y: 0, width: monitor.width * scale, height: monitor.height * scale };
    expect(calcMiniPosition(cursor, screen, scale, 320, 120, keepClear)).toEqual(expected);
  });

  it.each([
    ['keeps the top of a panel below the word', { x: 8, y: 49, width: 320, height: 120 }, word, 1, 49],
    ['keeps the bottom of a panel above the word', { x: 440, y: 878, width: 320, height: 120 }, { x: 580, y: 1012, width: 40, height: 16 }, 1, 798],
    ['keeps the top of a panel shown for no word', { x: 440, y: 878, width: 320, height: 120 }, null, 1, 878],
    ['keeps a panel above the word within the monitor', { x: 440, y: 30, width: 320, height: 120 }, { x: 580, y: 300, width: 40, height: 16 }, 2, 8],
  ] as const)('%s when it grows to 200 px', (_, bounds, keepClear, scale, expected) => {
    const screen = { x: 0, y: 0, width: monitor.width * scale, height: monitor.height * scale };
    expect(calcMiniResizeY(bounds, 200, keepClear, screen, scale)).toBe(expected);
  });
});
