import { describe, expect, it, vi } from 'vitest';
import { PanelSessionStore, type MiniPanelChannel } from './panelSessions';
import { isDisplayed, openPanelSession, readDisplayKind } from './resultDisplay';

function store(reply: Awaited<ReturnType<MiniPanelChannel['open']>> = { ok: true, sessionId: 's', revision: 1 }) {
  const updates: unknown[] = [];
  const channel: MiniPanelChannel = { open: vi.fn(async () => reply), update: vi.fn(async (view) => void updates.push(view)) };
  return { store: new PanelSessionStore(channel), updates };
}

const base = { executableId: 'x', output: 'text', input: { text: 'hi' } };

describe('result display', () => {
  it('reads results by kind', () => {
    expect(readDisplayKind('hello')).toEqual({ kind: 'displayable', items: [{ type: 'text', text: 'hello' }] });
    expect(readDisplayKind({ type: 'text', text: 'legacy' }).kind).toBe('unsupported');
    expect(readDisplayKind({ message: 'm', level: 'info' }).kind).toBe('feedback');
    expect(readDisplayKind({ kind: 'failure', error: { message: 'bad' } })).toMatchObject({ kind: 'failure', failure: { message: 'bad' } });
    expect(readDisplayKind(undefined).kind).toBe('void');
    expect(isDisplayed({ displayOutput: false, output: 'text' })).toBe(false);
  });

  it('fails a static producer that returns nothing', async () => {
    const { store: s } = store();
    const outcome = await openPanelSession({ ...base, producer: async () => undefined }, s);
    expect(outcome).toEqual({ kind: 'error', failure: { message: 'panelSessions.emptyExecutableResult' } });
    expect(s.getActive()?.status).toBe('error');
  });

  it('fails a stream whose first part is a failure without showing anything', async () => {
    const { store: s } = store();
    async function* parts() {
      yield { kind: 'failure', error: { message: 'down' } };
    }
    const outcome = await openPanelSession({ ...base, streamProducer: () => parts() }, s);
    expect(outcome).toMatchObject({ kind: 'error', failure: { message: 'down' } });
    expect(s.getActive()?.results).toEqual([]);
  });

  it('a second display cancels the first at its next part without touching the second', async () => {
    const { store: s } = store();
    let release!: () => void;
    async function* slow() {
      yield 'one';
      await new Promise<void>((r) => (release = r));
      yield 'two';
    }
    const first = openPanelSession({ ...base, streamProducer: () => slow() }, s);
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    const second = await openPanelSession({ ...base, executableId: 'y', producer: async () => 'second' }, s);
    release();
    expect(await first).toEqual({ kind: 'cancelled' });
    expect(second.kind).toBe('displayed');
    expect(s.getActive()).toMatchObject({ status: 'done', results: [{ type: 'text', text: 'second' }] });
  });

  it.each([
    ['returns late anyway', (signal: AbortSignal, late: Promise<void>) => late.then(() => 'late')],
    [
      'stops on the abort',
      (signal: AbortSignal) =>
        new Promise((_, reject) => signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
    ],
  ])('closing the panel stops a static run that %s and applies nothing more', async (_name, produce) => {
    const { store: s, updates } = store();
    let release!: () => void;
    const late = new Promise<void>((r) => (release = r));
    let runSignal: AbortSignal | null = null;
    const outcome = openPanelSession({ ...base, producer: ({ signal }) => ((runSignal = signal), produce(signal, late)) }, s);
    await vi.waitFor(() => expect(runSignal).not.toBeNull());
    const id = s.getActive()!.sessionId;
    expect(s.close(id)).toMatchObject({ status: 'cancelled', revision: 2 });
    expect(runSignal!.aborted).toBe(true);
    release();
    expect(await outcome).toEqual({ kind: 'cancelled' });
    expect(s.getActive()).toMatchObject({ status: 'cancelled', revision: 2, results: [] });
    expect(updates).toHaveLength(1);
  });

  it('reports a refused mini panel as owner-blocked feedback', async () => {
    const { store: s } = store({ ok: false, failure: { message: 'panelSessions.miniOwnerBlocked' } });
    const onFeedback = vi.fn();
    const outcome = await openPanelSession({ ...base, producer: async () => 'x', onFeedback }, s);
    expect(outcome.kind).toBe('owner-blocked');
    expect(onFeedback).toHaveBeenCalledWith({ message: 'panelSessions.miniOwnerBlocked', level: 'warning' });
    expect(s.getActive()).toBeNull();
  });
});
