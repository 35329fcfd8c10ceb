import { Copy } from 'lucide-react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ExecutableRunner, type Executable } from './executable-runner';

function runner() {
  const reportError = vi.fn();
  return { reportError, runner: new ExecutableRunner({ dedupePrefix: 'translation-result-area', logPrefix: '[test] executable failed', errorTitle: 'Error', reportError, cancelTooltip: 'Click to cancel' }) };
}

function deferred() {
  let resolve!: (value: unknown) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const executable = (over: Partial<Executable>): Executable => ({ id: 'copy', label: 'Copy', icon: Copy, execute: async () => undefined, ...over });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('executable runner', () => {
  it('an executable that resolves within 150 ms never shows the spinner, then flashes success for 250 ms', async () => {
    const { runner: r } = runner();
    const states: string[] = [];
    r.subscribe(() => states.push(r.stateOf('card:copy').state));
    const run = deferred();
    const done = r.runExecutable('card', executable({ execute: () => run.promise }));
    await vi.advanceTimersByTimeAsync(100);
    run.resolve(undefined);
    await done;
    expect(states).not.toContain('loading');
    expect(r.stateOf('card:copy').state).toBe('success');
    await vi.advanceTimersByTimeAsync(250);
    expect(r.stateOf('card:copy').state).toBe('idle');
  });

  it('clicking a running cancellable executable aborts it; a non-cancellable one ignores the click', async () => {
    const { runner: r } = runner();
    const onCancel = vi.fn();
    let signal!: AbortSignal;
    const slow = executable({ cancellable: true, onCancel, execute: (s) => ((signal = s), new Promise(() => {})) });
    void r.runExecutable(null, slow);
    await vi.advanceTimersByTimeAsync(200);
    expect(r.stateOf('copy').state).toBe('loading');
    await r.runExecutable(null, slow);
    expect(signal.aborted).toBe(true);
    expect(onCancel).toHaveBeenCalled();
    expect(r.stateOf('copy').state).toBe('idle');

    const calls = vi.fn(() => new Promise(() => {}));
    const fixed = executable({ id: 'fixed', execute: calls });
    void r.runExecutable(null, fixed);
    void r.runExecutable(null, fixed);
    expect(calls).toHaveBeenCalledTimes(1);
  });

  it('a rejection is reported once per key and shown as error feedback for 2 s', async () => {
    const { runner: r, reportError } = runner();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await r.runExecutable('card', executable({ execute: async () => Promise.reject(new Error('no clipboard')) }));
    expect(reportError).toHaveBeenCalledWith('no clipboard', { dedupeKey: 'translation-result-area:card:copy', title: 'Error' });
    expect(r.stateOf('card:copy')).toMatchObject({ state: 'error', feedback: { level: 'error', message: 'no clipboard' } });
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.stateOf('card:copy').state).toBe('idle');
  });
});
