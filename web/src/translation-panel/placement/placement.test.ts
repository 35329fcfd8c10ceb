import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { HostWindow } from '../../host';
import { storeSet } from '../../shell/store';
import { openMemoryStores } from '../testing/stores';
import type { PlacementHost } from './host-deps';
import { WindowPlacement } from './show-window';
import { SmartFollowController } from './smart-follow-controller';

interface FakeWindowState {
  position: { x: number; y: number };
  size: { width: number; height: number };
  focused: boolean;
  visible: boolean;
}

function fakeHost(cursor: { x: number; y: number; monitor: number }) {
  let now = 1_000_000;
  const panel: FakeWindowState = { position: { x: 0, y: 0 }, size: { width: 400, height: 600 }, focused: false, visible: false };
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const win = {
    outerPosition: async () => panel.position,
    outerSize: async () => panel.size,
    scaleFactor: async () => 1,
    isFocused: async () => panel.focused,
    isVisible: async () => panel.visible,
    isMinimized: async () => false,
    unminimize: async () => {},
    setPosition: async (p: { x: number; y: number }) => void (panel.position = p),
  } as unknown as HostWindow;
  const host: PlacementHost = {
    now: () => now,
    windowExists: async () => true,
    window: () => win,
    monitorAt: async () => ({ name: 'm', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } }, scaleFactor: 1 }),
    invoke: (async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      if (cmd === 'get_cursor_info' || cmd === 'get_cursor_info_for_point') {
        const monitorX = cursor.monitor * 1920;
        return { x: cursor.x + monitorX, y: cursor.y, monitor_x: monitorX, monitor_y: 0, monitor_width: 1920, monitor_height: 1040, dpi_scale: 1, source_hwnd: 77 };
      }
      if (cmd === 'show_translation_near_cursor') {
        panel.visible = true;
        if (args.keepPosition !== true) panel.position = { x: args.targetX as number, y: args.targetY as number };
        return { label: 'translation', version: calls.length, intent: 'show' };
      }
      return { label: 'translation', version: calls.length, intent: 'show' };
    }) as PlacementHost['invoke'],
  };
  return { host, calls, panel, advance: (ms: number) => (now += ms) };
}

const shows = (calls: Array<{ cmd: string; args: Record<string, unknown> }>) =>
  calls.filter((c) => c.cmd === 'show_translation_near_cursor').map((c) => c.args);

beforeEach(openMemoryStores);

describe('smart follow controller', () => {
  async function placedThenDragged() {
    const cursor = { x: 500, y: 300, monitor: 0 };
    const fake = fakeHost(cursor);
    const controller = new SmartFollowController(fake.host);
    await controller.show();
    fake.panel.position = { x: 700, y: 200 };
    await controller.markManualMove();
    cursor.x = 800;
    return { ...fake, controller, cursor };
  }

  it('keeps a manually moved panel for a show 60 s later 300 px from the anchor', async () => {
    const { controller, calls, advance } = await placedThenDragged();
    advance(60_000);
    await controller.show();
    expect(shows(calls).at(-1)).toMatchObject({ keepPosition: true, targetX: null });
  });

  it('places the panel anew 91 s after the manual move', async () => {
    const { controller, calls, advance } = await placedThenDragged();
    advance(91_000);
    await controller.show();
    expect(shows(calls).at(-1)).toMatchObject({ keepPosition: false, targetX: 832, targetY: 252 });
    expect(controller.manualLocked).toBe(false);
  });

  it('unlocks at once on another monitor', async () => {
    const { controller, calls, advance, cursor } = await placedThenDragged();
    advance(1_000);
    cursor.monitor = 1;
    await controller.show();
    expect(shows(calls).at(-1)).toMatchObject({ keepPosition: false });
  });

  it('an active interaction keeps the place without a manual lock', async () => {
    const fake = fakeHost({ x: 500, y: 300, monitor: 0 });
    const controller = new SmartFollowController(fake.host);
    await controller.show();
    controller.setInteractionActive('pointer', true, 'panel:pointer');
    await controller.show();
    expect(controller.manualLocked).toBe(false);
    expect(shows(fake.calls).at(-1)).toMatchObject({ keepPosition: true });
    controller.setInteractionActive('pointer', false, 'panel:pointer');
    await controller.show();
    expect(shows(fake.calls).at(-1)).toMatchObject({ keepPosition: false });
  });

  it('drops the interactions of a panel that hid under the pointer and places the next one by the cursor', async () => {
    const cursor = { x: 500, y: 300, monitor: 0 };
    const fake = fakeHost(cursor);
    const controller = new SmartFollowController(fake.host);
    await controller.show();
    const first = { ...fake.panel.position };
    controller.setInteractionActive('pointer', true, 'panel:pointer');
    controller.setInteractionActive('pointer', true, 'titlebar:menu');
    fake.panel.visible = false;
    cursor.x = 1400;
    cursor.y = 800;
    await controller.show();
    expect(shows(fake.calls).at(-1)).toMatchObject({ keepPosition: false });
    expect(fake.panel.position).not.toEqual(first);
    expect(controller.hasActiveInteraction()).toBe(false);
  });

  it('passes the explicit open intent to the host', async () => {
    const fake = fakeHost({ x: 500, y: 300, monitor: 0 });
    await new SmartFollowController(fake.host).show({ openIntent: 'explicitOpen' });
    expect(shows(fake.calls)[0]).toMatchObject({ openIntent: 'explicitOpen', panelWidth: 400, panelHeight: 600 });
  });
});

describe('window placement', () => {
  it('fixed mode with offset (20, 0) shown twice moves the panel 20 px once', async () => {
    await storeSet('translation.windowPosition', 'fixed');
    await storeSet('translation.windowOffsetX', 20);
    const fake = fakeHost({ x: 500, y: 300, monitor: 0 });
    fake.panel.position = { x: 100, y: 100 };
    const placement = new WindowPlacement(fake.host, new SmartFollowController(fake.host));
    await placement.showWindow('translation');
    await placement.showWindow('translation');
    expect(fake.panel.position).toEqual({ x: 120, y: 100 });
    expect(fake.calls.filter((c) => c.cmd === 'show_window_no_activate')).toHaveLength(2);
  });

  it('fixed mode with no offset and no memory leaves the window where it is', async () => {
    await storeSet('translation.windowPosition', 'fixed');
    const fake = fakeHost({ x: 500, y: 300, monitor: 0 });
    fake.panel.position = { x: 100, y: 100 };
    await new WindowPlacement(fake.host, new SmartFollowController(fake.host)).showWindow('translation');
    expect(fake.panel.position).toEqual({ x: 100, y: 100 });
  });

  it('near-cursor mode on a focused panel answers the current record without moving', async () => {
    await storeSet('translation.windowPosition', 'near-cursor');
    const fake = fakeHost({ x: 500, y: 300, monitor: 0 });
    fake.panel.focused = true;
    await new WindowPlacement(fake.host, new SmartFollowController(fake.host)).showWindow('translation');
    expect(fake.calls.map((c) => c.cmd)).toEqual(['get_window_lifecycle_state']);
  });

  it('answers null for a label without a window', async () => {
    const fake = fakeHost({ x: 500, y: 300, monitor: 0 });
    fake.host.windowExists = vi.fn(async () => false);
    expect(await new WindowPlacement(fake.host, new SmartFollowController(fake.host)).showWindow('ocr')).toBeNull();
  });
});
