import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const h = vi.hoisted(() => ({ answers: [] as Array<{ resolve: (v: unknown) => void; reject: (e: unknown) => void }> }));
vi.mock('../../command-bus', () => ({
  commandBus: { execute: () => new Promise((resolve, reject) => h.answers.push({ resolve, reject })) },
}));
vi.mock('../../host', () => ({ currentWindowLabel: () => 'ocr' }));
vi.mock('../../shell/bootstrap/command-bus-ready', () => ({ waitForMainCommandBusReady: async () => {} }));
const applied = vi.hoisted(() => [] as unknown[]);
vi.mock('../store/bridge', () => ({ hydrateFromSnapshot: (s: unknown) => applied.push(s) }));

import { hydrateOcrWindow } from './hydrate';

const snapshot = (session: number) => ({ imagePath: '/tmp/a.png', currentSessionId: session });
const requested = (count: number) => vi.waitFor(() => expect(h.answers).toHaveLength(count));

beforeEach(() => {
  h.answers = [];
  applied.length = 0;
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('OCR window snapshot requests', () => {
  it('only the newest request reports a failure, and not once a newer one applied a snapshot', async () => {
    const failures: string[] = [];
    const first = hydrateOcrWindow(() => failures.push('first'));
    const second = hydrateOcrWindow(() => failures.push('second'));
    await requested(2);
    h.answers[1].resolve(snapshot(3));
    h.answers[0].reject(new Error('main busy'));
    await Promise.all([first, second]);
    expect(failures).toEqual([]);
    expect(applied).toEqual([snapshot(3)]);
    expect(console.info).toHaveBeenCalledWith(expect.stringMatching(/^\[ocr-timing\] hydrate: \d+ms \(applied=true, session=3\)$/));

    const third = hydrateOcrWindow(() => failures.push('third'));
    await requested(3);
    h.answers[2].reject(new Error('gone'));
    await third;
    expect(failures).toEqual(['third']);
    expect(console.warn).toHaveBeenCalledWith(expect.stringMatching(/^\[ocr\] hydrate from main failed after \d+ms:$/), expect.any(Error));
  });

  it('an older request failing after a newer one started stays quiet', async () => {
    const failures: string[] = [];
    const first = hydrateOcrWindow(() => failures.push('first'));
    const second = hydrateOcrWindow(() => failures.push('second'));
    await requested(2);
    h.answers[0].reject(new Error('slow'));
    h.answers[1].resolve(null);
    await Promise.all([first, second]);
    expect(failures).toEqual([]);
  });
});
