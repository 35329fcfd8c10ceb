import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { i18n, initI18n } from '../../shell/i18n';
import type { OcrStatus } from '../store/ocrStore';
import type { OcrErrorInfo } from '../types';
import { describeOcrError, elapsedLabelOf, RECOGNIZING_DELAY_MS, splitErrorMessage, statusLabel, useRecognizingFlag } from './labels';

const t = (key: string, options?: Record<string, unknown>) => String(i18n.t(key, options));

beforeAll(() => initI18n('en'));
afterEach(() => vi.useRealTimers());

describe('recognizing flag', () => {
  it('shows only once the status has stayed "recognizing" for the delay, and clears at once', () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ status, session }: { status: OcrStatus; session: number }) => useRecognizingFlag(status, session), {
      initialProps: { status: 'recognizing', session: 1 },
    });
    act(() => vi.advanceTimersByTime(RECOGNIZING_DELAY_MS - 1));
    expect(result.current).toBe(false);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe(true);
    rerender({ status: 'done', session: 1 });
    expect(result.current).toBe(false);
  });

  it('a short recognition never shows it, and a new one waits the full delay again', () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ status, session }: { status: OcrStatus; session: number }) => useRecognizingFlag(status, session), {
      initialProps: { status: 'recognizing', session: 1 },
    });
    act(() => vi.advanceTimersByTime(100));
    rerender({ status: 'done', session: 1 });
    act(() => vi.advanceTimersByTime(500));
    expect(result.current).toBe(false);
    rerender({ status: 'recognizing', session: 2 });
    act(() => vi.advanceTimersByTime(100));
    expect(result.current).toBe(false);
    act(() => vi.advanceTimersByTime(50));
    expect(result.current).toBe(true);
  });
});

describe('status and elapsed labels', () => {
  it.each<[boolean, OcrStatus, string | null, string]>([
    [true, 'recognizing', null, 'Recognizing...'],
    [false, 'recognizing', null, ''],
    [false, 'done', 'héllo 😀', '8 chars'],
    [false, 'error', null, '—'],
    [false, 'idle', 'x', ''],
  ])('flag %s, status %s, text %j -> %j', (flag, status, text, expected) => {
    expect(statusLabel(flag, status, text, t)).toBe(expected);
  });

  it.each<[OcrStatus, boolean, number | null, string | null]>([
    ['done', false, 999, '999ms'],
    ['done', false, 1000, '1.0s'],
    ['done', false, 1549, '1.5s'],
    ['done', false, 849.6, '850ms'],
    ['done', true, 850, null],
    ['done', false, null, null],
    ['error', false, 850, null],
  ])('status %s, cached %s, %s ms -> %j', (status, cached, ms, expected) => {
    expect(elapsedLabelOf(status, cached, ms)).toBe(expected);
  });
});

describe('error text', () => {
  it('splits an HTTP status line from its reason and the lines after it', () => {
    expect(splitErrorMessage('\n  HTTP 503: Service Unavailable\n\nretry later \n')).toEqual({ primary: 'HTTP 503', details: 'Service Unavailable\nretry later' });
    expect(splitErrorMessage('http 429: slow down')).toEqual({ primary: 'http 429', details: 'slow down' });
    expect(splitErrorMessage('HTTP 503')).toEqual({ primary: 'HTTP 503', details: null });
    expect(splitErrorMessage('socket closed')).toEqual({ primary: 'socket closed', details: null });
  });

  it.each<[OcrErrorInfo, string]>([
    [{ kind: 'recognize_timeout', timeoutMs: 30000 }, 'Recognition timed out after 30 seconds. Try a smaller area or retry.'],
    [{ kind: 'recognize_timeout', timeoutMs: 2500 }, 'Recognition timed out after 3 seconds. Try a smaller area or retry.'],
    [{ kind: 'file_read_failed' }, 'Failed to read image'],
    [{ kind: 'conditions_failed' }, 'Capability skipped: conditions not met'],
    [{ kind: 'recognize_failed', message: 'HTTP 500: boom' }, 'Recognition failed: HTTP 500'],
    [{ kind: 'extension_error', message: 'quota exceeded' }, 'Recognition failed: quota exceeded'],
  ])('%j reads %j', (error, message) => {
    expect(describeOcrError(error, t).message).toBe(message);
  });

  it('keeps the HTTP details below the message and in the copied text', () => {
    const shown = describeOcrError({ kind: 'recognize_failed', message: 'HTTP 502: Bad Gateway\nupstream down' }, t);
    expect(shown.details).toBe('Bad Gateway\nupstream down');
    expect(shown.copyText).toContain('Recognition failed: HTTP 502');
    expect(shown.copyText).toContain('upstream down');
  });

  it('says why a file could not be read below "Failed to read image"', () => {
    const reason = 'the image is too large: 40000x40000 pixels (at most 100 megapixels)';
    const shown = describeOcrError({ kind: 'file_read_failed', message: reason }, t);
    expect(shown.message).toBe('Failed to read image');
    expect(shown.details).toBe(reason);
    expect(shown.copyText).toContain(reason);
  });
});
