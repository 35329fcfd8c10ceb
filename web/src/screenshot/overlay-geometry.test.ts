import { describe, expect, it } from 'vitest';
import { overlayLayers, rectFromPoints, toPagePoint, toVirtualPoint, windowNumber, type ScreenshotMonitor } from './overlay-geometry';

const left: ScreenshotMonitor = { index: 0, path: '/a.jpg', width: 1920, height: 1080, dpi: 1.5, monitor_x: -1920, monitor_y: 0 };
const right: ScreenshotMonitor = { index: 1, path: '/b.jpg', width: 1920, height: 1080, dpi: 1, monitor_x: 0, monitor_y: 0 };

describe('overlay geometry', () => {
  it('converts page points with the monitor scale and back', () => {
    expect(toVirtualPoint(left, 100, 10.3)).toEqual({ x: -1770, y: 15 });
    expect(toPagePoint(left, -1770, 15)).toEqual({ x: 100, y: 10 });
    expect(rectFromPoints({ x: 10, y: 40 }, { x: 4, y: 20 })).toEqual({ x: 4, y: 20, width: 6, height: 20 });
  });

  it('frames a selection across the boundary without a line on it', () => {
    const selection = { x: -100, y: 50, width: 300, height: 100 };
    expect(overlayLayers(left, selection, true).frame?.borders).toEqual({ top: 2, right: 0, bottom: 2, left: 2 });
    expect(overlayLayers(right, selection, false).frame?.borders).toEqual({ top: 2, right: 2, bottom: 2, left: 0 });
    expect(overlayLayers(right, { x: 500, y: 2000, width: 10, height: 10 }, true)).toEqual({ fullDim: true, panels: null, frame: null });
  });

  it('frames the active window and dims the others before a drag', () => {
    expect(overlayLayers(right, null, true).frame).toMatchObject({ left: 0, top: 0, width: 1920, height: 1080 });
    expect(overlayLayers(right, null, false).fullDim).toBe(true);
  });

  it('reads the window number from the label', () => {
    expect(['screenshot-0', 'screenshot-7', 'main', 'screenshot-x'].map(windowNumber)).toEqual([0, 7, 0, 0]);
  });
});
