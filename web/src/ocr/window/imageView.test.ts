import { describe, expect, it } from 'vitest';
import { fitImage, isClick, wheelScale, zoomAroundCentre, zoomPercent } from './imageView';

describe('OCR image view', () => {
  it.each([
    // viewport, image -> content box and its place
    [[832, 432], [400, 200], { width: 800, height: 400, x: 16, y: 16 }],
    [[1032, 432], [400, 200], { width: 800, height: 400, x: 116, y: 16 }],
    [[332, 1032], [1000, 1000], { width: 300, height: 300, x: 16, y: 366 }],
  ])('fits viewport %j and image %j into %j', ([W, H], [w, h], expected) => {
    expect(fitImage(W, H, w, h)).toEqual(expected);
  });

  it('has no fit without an image size or a viewport', () => {
    expect(fitImage(800, 600, 0, 100)).toBeNull();
    expect(fitImage(0, 600, 100, 100)).toBeNull();
  });

  it.each<[number, number, number | null]>([
    [1, -1, 1.12],
    [1, 1, 1 / 1.12],
    [9.5, -1, 10],
    [10, -1, null],
    [0.5, 1, null],
    [0.52, 1, 0.5],
    [8, -1, 10], // the factor never passes 1.25
  ])('a wheel step from %d (delta %d) goes to %s', (scale, delta, expected) => {
    const next = wheelScale(scale, delta);
    if (expected === null) expect(next).toBeNull();
    else expect(next).toBeCloseTo(expected, 6);
  });

  it('keeps the content centre in place while zooming', () => {
    const next = zoomAroundCentre({ scale: 1, x: 16, y: 16 }, { width: 800, height: 400 }, 2);
    expect(next).toEqual({ scale: 2, x: -384, y: -184 });
    expect(next.x + 800).toBe(16 + 400);
  });

  it('counts a press as a click only under 4 px of movement', () => {
    expect([isClick(0, 0), isClick(3, 2), isClick(4, 0), isClick(3, 3)]).toEqual([true, true, false, false]);
    expect(zoomPercent(1.2549)).toBe('125%');
  });
});
