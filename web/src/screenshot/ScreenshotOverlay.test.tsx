import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../host';
import { fakeTransport } from '../host/fakeTransport';
import { ScreenshotOverlay } from './ScreenshotOverlay';

const session = {
  session_id: 4,
  initial_active_index: 1,
  monitors: [
    { index: 0, path: '/tmp/velnor-0/ocr-1-0.jpg', width: 1920, height: 1080, dpi: 1, monitor_x: 0, monitor_y: 0 },
    { index: 1, path: '/tmp/velnor-0/ocr-1-1.jpg', width: 1920, height: 1080, dpi: 1, monitor_x: 1920, monitor_y: 0 },
  ],
};

function mount(label: string, pending: unknown = session) {
  const emitted: Array<{ event: string; payload: unknown }> = [];
  const host = fakeTransport((cmd) => {
    if (cmd === 'get_pending_screenshot_session') return pending;
    if (cmd === 'image_composite_crop') return { path: '/tmp/velnor-0/ocr-2-cropped.bmp' };
    return null;
  }, label);
  host.emit = async (event: string, payload?: unknown) => {
    emitted.push({ event, payload });
    host.fire(event, payload);
  };
  setTransport(host);
  vi.spyOn(console, 'info').mockImplementation(() => {});
  const view = render(<ScreenshotOverlay />);
  return { host, emitted, view };
}

const commands = (host: ReturnType<typeof fakeTransport>) => host.calls.map((c) => c.cmd);

/** The overlay's image once the page shows it. */
function shownImage(view: ReturnType<typeof render>) {
  return vi.waitFor(() => {
    const found = view.container.querySelector('img');
    if (!found) throw new Error('no image yet');
    return found;
  });
}

describe('screenshot overlay page', () => {
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it('shows its monitor over it and submits the whole active monitor on Enter', async () => {
    const { host, emitted, view } = mount('screenshot-1');
    const img = await shownImage(view);
    expect(img.getAttribute('src')).toBe(`velnor-asset://localhost/${encodeURIComponent(session.monitors[1].path)}`);
    await act(async () => {
      fireEvent.load(img);
    });
    await vi.waitFor(() => expect(commands(host)).toContain('plugin:window|set_focus'));
    const moves = host.calls.filter((c) => c.cmd === 'plugin:window|set_position').map((c) => c.args);
    expect(JSON.stringify(moves.at(-1))).toContain('1920');
    await act(async () => {
      fireEvent.keyDown(window, { key: 'Enter' });
    });
    await vi.waitFor(() => expect(emitted.some((e) => e.event === 'ocr:capture:done')).toBe(true));
    const crop = host.calls.find((c) => c.cmd === 'image_composite_crop');
    expect(crop?.args).toEqual({ sessionId: 4, virtualRect: { x: 1920, y: 0, width: 1920, height: 1080 } });
    expect(commands(host)).toContain('clear_pending_screenshot_session');
    expect(emitted.find((e) => e.event === 'ocr:capture:done')?.payload).toEqual({
      sessionId: 4,
      croppedPath: '/tmp/velnor-0/ocr-2-cropped.bmp',
      cropWidth: 1920,
      cropHeight: 1080,
    });
  });

  it('cancels once on Escape and hides', async () => {
    const { host, emitted, view } = mount('screenshot-0');
    const img = await shownImage(view);
    await act(async () => {
      fireEvent.load(img);
      fireEvent.keyDown(window, { key: 'Escape' });
    });
    await vi.waitFor(() => expect(commands(host)).toContain('plugin:window|hide'));
    expect(emitted.filter((e) => e.event === 'ocr:capture:cancel')).toEqual([{ event: 'ocr:capture:cancel', payload: { sessionId: 4 } }]);
    expect(commands(host)).toContain('clear_pending_screenshot_session');
  });

  it.each([
    ['Alt+F4', (_host: ReturnType<typeof fakeTransport>) => fireEvent.keyDown(window, { key: 'F4', altKey: true })],
    ['the window manager\'s close', (host: ReturnType<typeof fakeTransport>) => host.fire('window:close-requested', null)],
  ])('cancels on %s like on Escape', async (_name, close) => {
    const { host, emitted, view } = mount('screenshot-0');
    const img = await shownImage(view);
    await act(async () => {
      fireEvent.load(img);
    });
    await act(async () => {
      close(host);
    });
    await vi.waitFor(() => expect(commands(host)).toContain('plugin:window|hide'));
    expect(emitted.filter((e) => e.event === 'ocr:capture:cancel')).toEqual([{ event: 'ocr:capture:cancel', payload: { sessionId: 4 } }]);
  });

  it('takes F4 without Alt as nothing', async () => {
    const { host, emitted, view } = mount('screenshot-0');
    const img = await shownImage(view);
    await act(async () => {
      fireEvent.load(img);
      fireEvent.keyDown(window, { key: 'F4' });
    });
    expect(emitted.some((e) => e.event === 'ocr:capture:cancel')).toBe(false);
    expect(commands(host)).not.toContain('clear_pending_screenshot_session');
  });

  it('stays parked and hidden when its monitor is not in the session', async () => {
    const { host, view } = mount('screenshot-2');
    await vi.waitFor(() => expect(commands(host)).toContain('plugin:window|hide'));
    expect(view.container.querySelector('img')).toBeNull();
    expect(commands(host)).not.toContain('image_composite_crop');
  });
});
