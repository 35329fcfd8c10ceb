import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../host';
import { initI18n } from '../i18n';
import { installMockHost } from '../testing/mock-transport';
import { TitleBar } from './TitleBar';

beforeAll(() => initI18n('en'));
beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => setTimeout(() => callback(0), 0));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  setTransport(null);
});

function header() {
  return document.querySelector('[data-slot="window-header-shell"]') as HTMLElement;
}

function press(target: Element, x = 100, y = 10) {
  fireEvent.mouseDown(target, { button: 0, clientX: x, clientY: y });
}

function moveTo(x: number, y: number) {
  fireEvent.mouseMove(window, { clientX: x, clientY: y, buttons: 1 });
}

async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });
}

describe('title bar dragging', () => {
  it('starts the native drag after 4 px, not after 3 px, and never from a button', async () => {
    const host = installMockHost('main', {
      'plugin:window|start_dragging': () => undefined,
      get_window_frame_state: () => ({ maximized: false }),
    });
    render(<TitleBar title="Velnor" />);

    press(screen.getByRole('button', { name: 'Minimize' }));
    moveTo(200, 200);
    press(header());
    moveTo(103, 10);
    await flush();
    expect(host.callsOf('plugin:window|start_dragging')).toHaveLength(0);

    moveTo(104, 10);
    moveTo(150, 10);
    await flush();
    expect(host.callsOf('plugin:window|start_dragging')).toEqual([{ label: 'main' }]);
  });

  it('a release or a move without the button ends the press without a drag', async () => {
    const host = installMockHost('main', { get_window_frame_state: () => ({ maximized: false }) });
    render(<TitleBar title="Velnor" />);
    press(header());
    fireEvent.mouseUp(window);
    moveTo(150, 10);
    press(header());
    fireEvent.mouseMove(window, { clientX: 150, clientY: 10, buttons: 0 });
    moveTo(160, 10);
    await flush();
    expect(host.callsOf('plugin:window|start_dragging')).toHaveLength(0);
  });

  it('falls back to the host drag once when the native drag fails', async () => {
    const host = installMockHost('translation', {
      'plugin:window|start_dragging': () => {
        throw new Error('drag refused');
      },
      start_window_drag: () => undefined,
      get_window_frame_state: () => ({ maximized: false }),
    });
    render(<TitleBar title="Velnor" />);
    press(header());
    moveTo(110, 10);
    moveTo(140, 10);
    await flush();
    expect(host.callsOf('plugin:window|start_dragging')).toHaveLength(1);
    expect(host.callsOf('start_window_drag')).toHaveLength(1);
    expect(console.warn).toHaveBeenCalledWith(
      expect.stringMatching(/^\[window-drag\] native start failed label=translation elapsed=\d+\.\dms; falling back to custom drag$/),
      expect.any(Error),
    );
  });
});

describe('title bar maximise and close', () => {
  it('double-click maximises and restores, squaring the top corners while maximised', async () => {
    let maximized = false;
    const host = installMockHost('main', {
      get_window_frame_state: () => ({ maximized }),
      toggle_window_maximize: () => {
        maximized = !maximized;
        return { maximized };
      },
    });
    render(<TitleBar title="Velnor" />);
    await flush();
    fireEvent.doubleClick(header());
    await waitFor(() => expect(header().dataset.maximized).toBe('true'));
    await waitFor(() => expect(header().className).toContain('vl-title-bar--square'));
    expect(screen.getByRole('button', { name: 'Restore' })).toBeTruthy();
    fireEvent.doubleClick(header());
    await waitFor(() => expect(header().dataset.maximized).toBeUndefined());
    expect(host.callsOf('toggle_window_maximize')).toEqual([{ label: 'main' }, { label: 'main' }]);
  });

  it('keeps the newest answer when an older frame-state answer arrives late', async () => {
    let releaseFirst: (value: unknown) => void = () => {};
    let call = 0;
    installMockHost('main', {
      get_window_frame_state: () => {
        call += 1;
        return call === 1 ? new Promise((resolve) => (releaseFirst = resolve)) : { maximized: true };
      },
      toggle_window_maximize: () => ({ maximized: true }),
    });
    render(<TitleBar title="Velnor" />);
    fireEvent.doubleClick(header());
    await waitFor(() => expect(header().dataset.maximized).toBe('true'));
    releaseFirst({ maximized: false });
    await flush();
    expect(header().dataset.maximized).toBe('true');
  });

  it('close hides the window', async () => {
    const host = installMockHost('main', {
      get_window_frame_state: () => ({ maximized: false }),
      'plugin:window|hide': () => undefined,
    });
    render(<TitleBar title="Velnor" />);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await flush();
    expect(host.callsOf('plugin:window|hide')).toEqual([{ label: 'main' }]);
    expect(host.callsOf('plugin:window|close')).toHaveLength(0);
  });

  it.each([
    ['translation', 1],
    ['ocr', 1],
    ['main', 0],
  ])('Escape in the %s window hides it %i time(s)', async (label, hides) => {
    const host = installMockHost(label, {
      get_window_frame_state: () => ({ maximized: false }),
      'plugin:window|hide': () => undefined,
    });
    render(<TitleBar title="Velnor" />);
    fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    expect(host.callsOf('plugin:window|hide')).toHaveLength(hides);
  });
});
