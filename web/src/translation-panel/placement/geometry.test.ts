import { describe, expect, it } from 'vitest';

import { applyPlacementOffset, evaluateManualLock, scoreCandidates, type Direction } from './geometry';

const workArea = { x: 0, y: 0, width: 1920, height: 1040 };
const size = { width: 400, height: 600 };

describe('smart follow candidates', () => {
  it.each<[string, { x: number; y: number }, Direction | null, Direction, { x: number; y: number }, number[]]>([
    ['room on the right', { x: 500, y: 300 }, null, 'right-down', { x: 532, y: 252 }, [32, 33, 34, 35]],
    ['right edge clamps into the cursor', { x: 1800, y: 300 }, null, 'left-down', { x: 1368, y: 252 }, []],
    ['the last side is sticky', { x: 500, y: 300 }, 'left-down', 'left-down', { x: 68, y: 252 }, []],
    ['bottom edge clamps every candidate', { x: 500, y: 1000 }, null, 'right-down', { x: 532, y: 424 }, [52832]],
  ])('%s', (_name, cursor, last, direction, topLeft, firstScores) => {
    const candidates = scoreCandidates(cursor, workArea, size, last);
    expect(candidates[0].direction).toBe(direction);
    expect({ x: candidates[0].rect.x, y: candidates[0].rect.y }).toEqual(topLeft);
    firstScores.forEach((score, i) => expect(Math.round(candidates[i].score)).toBe(score));
  });

  it('right-down clamped against the right edge overlaps the cursor and loses', () => {
    const candidates = scoreCandidates({ x: 1800, y: 300 }, workArea, size, null);
    const rightDown = candidates.find((c) => c.direction === 'right-down')!;
    expect(rightDown.rect.x).toBe(1504);
    expect(rightDown.score).toBeGreaterThan(1_000_000);
    expect(Math.round(candidates[0].score)).toBe(34);
  });

  it.each([
    ['steps back clear of the cursor', { x: -100, y: 0 }, { x: 532, y: 252 }],
    ['stays where a large offset takes it', { x: -600, y: 0 }, { x: 16, y: 252 }],
  ])('offset correction %s', (_name, offset, expected) => {
    const cursor = { x: 500, y: 300 };
    const chosen = scoreCandidates(cursor, workArea, size, null)[0];
    const rect = applyPlacementOffset(chosen, offset, cursor, workArea);
    expect({ x: rect.x, y: rect.y }).toEqual(expected);
  });
});

describe('manual lock', () => {
  const source = { hwnd: 11, pid: 5, process: 'editor' };
  const context = { anchor: { x: 500, y: 300 }, source, monitorKey: 'm1', workArea, lastActivityAt: 0 };
  const panel = { x: 532, y: 252, width: 400, height: 600 };

  it.each([
    ['60 s later, 300 px away: kept', { x: 800, y: 300 }, source, 'm1', 60_000, true, undefined],
    ['91 s later: placed anew', { x: 800, y: 300 }, source, 'm1', 91_000, false, 'timeout'],
    ['another monitor: unlocked at once', { x: 510, y: 300 }, source, 'm2', 1_000, false, 'monitor'],
    ['another source window', { x: 510, y: 300 }, { hwnd: 12, pid: 5, process: 'editor' }, 'm1', 1_000, false, 'source'],
    ['a jump beyond the threshold', { x: 1200, y: 300 }, source, 'm1', 1_000, false, 'anchor-distance'],
  ])('%s', (_name, cursor, showSource, monitorKey, now, keep, reason) => {
    const decision = evaluateManualLock(context, cursor, showSource, monitorKey, panel, now);
    expect(decision.keep).toBe(keep);
    expect(decision.reason).toBe(reason);
  });

  it('a panel farther than the threshold unlocks even with the anchor near', () => {
    const farPanel = { x: 1500, y: 900, width: 400, height: 100 };
    const decision = evaluateManualLock(context, { x: 510, y: 300 }, source, 'm1', farPanel, 1_000);
    expect(decision).toMatchObject({ keep: false, reason: 'panel-distance', threshold: 468 });
  });
});
