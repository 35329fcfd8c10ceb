import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../i18n';
import { stubMatchMedia } from '../testing/dom-stubs';
import { AppToaster } from './AppToaster';
import { notifyUserError, resetNotifyForTests, setLightWindowToastSender, type LightWindowToast } from './notify-user-error';

function captureLightToasts() {
  const sent: LightWindowToast[] = [];
  setLightWindowToastSender(async (toast) => {
    sent.push(toast);
  });
  return sent;
}

async function settle() {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
}

describe('notifyUserError without an in-window toaster', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_700_000_000_000);
  });
  afterEach(() => {
    vi.useRealTimers();
    resetNotifyForTests();
  });

  it('lets one call per key through every 3 s', async () => {
    const sent = captureLightToasts();
    notifyUserError('发生错误，已记录到日志', { dedupeKey: 'global-fallback' });
    vi.advanceTimersByTime(2_000);
    notifyUserError('发生错误，已记录到日志', { dedupeKey: 'global-fallback' });
    vi.advanceTimersByTime(1_500);
    notifyUserError('发生错误，已记录到日志', { dedupeKey: 'global-fallback' });
    await settle();
    expect(sent).toHaveLength(2);
    expect(sent[0]).toEqual({ message: '发生错误，已记录到日志', level: 'error', duration: undefined });
  });

  it('never de-duplicates calls without a key', async () => {
    const sent = captureLightToasts();
    notifyUserError('a');
    notifyUserError('a');
    await settle();
    expect(sent).toHaveLength(2);
  });

  it('sends the redacted copy text only when there are diagnostics', async () => {
    const sent = captureLightToasts();
    notifyUserError('Request failed', { level: 'warning', details: 'GET /v1?api_key=secret123', duration: 5000 });
    await settle();
    expect(sent).toEqual([
      {
        message: 'Request failed',
        level: 'warning',
        duration: 5000,
        copyText: 'Request failed\n\nGET /v1?api_key=[REDACTED]',
      },
    ]);
    expect(JSON.stringify(sent)).not.toContain('secret123');
  });

  it('logs a failed dispatch and never throws', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    setLightWindowToastSender(async () => {
      throw new Error('bus down');
    });
    expect(() => notifyUserError('x')).not.toThrow();
    await settle();
    expect(logged).toHaveBeenCalledWith('[notify-error] HUD dispatch failed', expect.any(Error));
    logged.mockRestore();
  });
});

describe('notifyUserError with the in-window toaster', () => {
  afterEach(() => {
    cleanup();
    resetNotifyForTests();
  });

  beforeAll(() => initI18n('en'));
  beforeEach(() => stubMatchMedia());

  it('shows one toast per key, with a copy button only when there is more to copy', async () => {
    const sent = captureLightToasts();
    render(<AppToaster />);
    expect(window.__sonnerHosted).toBe(true);
    act(() => {
      notifyUserError('Service failed', { dedupeKey: 'svc', details: 'HTTP 503' });
      notifyUserError('Service failed', { dedupeKey: 'svc', details: 'HTTP 503' });
      notifyUserError('Plain failure');
    });
    expect(await screen.findAllByText('Service failed')).toHaveLength(1);
    expect(await screen.findByText('Plain failure')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'Copy' })).toHaveLength(1);
    expect(sent).toHaveLength(0);
  });
});
