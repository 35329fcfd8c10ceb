import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../host';
import { initI18n } from '../i18n';
import { installMockHost } from '../testing/mock-transport';
import { buildCrashReport, PageErrorBoundary, pageOfLocation } from './PageErrorBoundary';

function Broken(): never {
  throw new Error('render exploded');
}

function at(url: string) {
  window.history.replaceState(null, '', url);
}

beforeAll(() => initI18n('en'));
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  setTransport(null);
  at('/');
});

describe('page of a location', () => {
  it.each([
    ['/', '', '/'],
    ['/main-light.html', '?w=capsule', '/capsule'],
    ['/main-light.html', '?w=screenshot', '/screenshot'],
    ['/translation', '', '/translation'],
  ])('%s%s is %s', (pathname, search, page) => {
    expect(pageOfLocation({ pathname, search })).toBe(page);
  });
});

describe('page error screen', () => {
  it('a render failure in the screenshot page closes that window and shows nothing', async () => {
    at('/main-light.html?w=screenshot');
    const host = installMockHost('screenshot-0', { 'plugin:window|close': () => undefined });
    const { container } = render(
      <PageErrorBoundary>
        <Broken />
      </PageErrorBoundary>,
    );
    await act(async () => {});
    expect(container.innerHTML).toBe('');
    expect(host.callsOf('plugin:window|close')).toEqual([{ label: 'screenshot-0' }]);
  });

  it('the light window offers only Close app, in the primary style', () => {
    at('/main-light.html?w=capsule');
    installMockHost('capsule', { get_window_frame_state: () => ({ maximized: false }) });
    render(
      <PageErrorBoundary>
        <Broken />
      </PageErrorBoundary>,
    );
    expect(screen.getByText('Page crashed')).toBeTruthy();
    expect(screen.queryByText('Copy error details')).toBeNull();
    expect(screen.getByText('Close app').className).toContain('vl-button--default');
    expect(screen.queryByRole('button', { name: 'Minimize' })).toBeNull();
  });

  it('open logs shows the outcome for 2 s or 3 s; close app exits with code 0', async () => {
    vi.useFakeTimers();
    let fail = false;
    const host = installMockHost('main', {
      get_window_frame_state: () => ({ maximized: false }),
      get_latest_log_file: () => '/logs/velnor.log',
      'plugin:opener|reveal_item_in_dir': () => {
        if (fail) throw new Error('no file manager');
      },
      'plugin:process|exit': () => undefined,
    });
    render(
      <PageErrorBoundary>
        <Broken />
      </PageErrorBoundary>,
    );
    fireEvent.click(screen.getByText('Open logs folder'));
    await act(async () => {});
    expect(screen.getByText('✓ Opened')).toBeTruthy();
    expect(host.callsOf('plugin:opener|reveal_item_in_dir')).toEqual([{ paths: ['/logs/velnor.log'] }]);
    act(() => void vi.advanceTimersByTime(2_000));
    fail = true;
    fireEvent.click(screen.getByText('Open logs folder'));
    await act(async () => {});
    expect(screen.getByText('✗ Open failed')).toBeTruthy();
    act(() => void vi.advanceTimersByTime(2_999));
    expect(screen.getByText('✗ Open failed')).toBeTruthy();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.getByText('Open logs folder')).toBeTruthy();

    fireEvent.click(screen.getByText('Close app'));
    await act(async () => {});
    expect(host.callsOf('plugin:process|exit')).toEqual([{ code: 0 }]);
  });

  it('builds the crash report', () => {
    const error = new TypeError('boom');
    error.stack = 'TypeError: boom\n    at x';
    expect(buildCrashReport(error, null)).toBe(
      '[page-crash] TypeError: boom\n\nComponent Stack:\n(unavailable)\n\nError Stack:\nTypeError: boom\n    at x',
    );
  });
});
