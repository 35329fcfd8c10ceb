import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostMiniPanelChannel, PanelSessionStore, type MiniOpenRequest, type MiniSessionHost, type PanelSession } from './panelSessions';

const APPLY = 'translate.panel.applyMiniLiveSession';

/** A session store whose channel talks to a recording host. */
function setup() {
  const replyHandlers = new Map<string, (event: { payload: unknown }) => void>();
  const host = {
    emit: vi.fn<MiniSessionHost['emit']>(async () => {}),
    listen: vi.fn(async (event: string, handler: (event: { payload: unknown }) => void): Promise<() => void> => {
      replyHandlers.set(event, handler);
      return () => void replyHandlers.delete(event);
    }),
    execute: vi.fn<MiniSessionHost['execute']>(async () => undefined),
  };
  const store = new PanelSessionStore();
  const channel = new HostMiniPanelChannel(host as MiniSessionHost, () => store.getActive());
  store.setChannel(channel);
  const emitted = (event: string) => host.emit.mock.calls.filter(([name]) => name === event).map(([, payload]) => payload);
  const mirrored = () => host.execute.mock.calls.filter(([id]) => id === APPLY).map(([, args]) => args);
  return { host, store, channel, replyHandlers, emitted, mirrored };
}

function miniSession(store: PanelSessionStore): PanelSession {
  return store.create('app:translation/translate-to-mini', {
    target: 'mini',
    mode: 'streaming',
    input: { text: 'Hello' },
    sourceMeta: null,
    rerunPlan: null,
    openPolicy: 'eager',
    abortPolicy: 'abort-on-close',
  });
}

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('mini session updates of the main window', () => {
  it('an expanded session reaches both the mini panel and the translation panel', async () => {
    const { store, channel, emitted, mirrored } = setup();
    const { sessionId } = miniSession(store);
    store.apply(sessionId, { status: 'streaming', results: [{ type: 'text', text: 'Hal' }] });
    channel.markExpanded(sessionId);
    store.apply(sessionId, { results: [{ type: 'text', text: 'Hallo' }] });
    await vi.waitFor(() => expect(mirrored()).toHaveLength(1));
    expect(emitted('panel-session:update-mini')).toEqual([
      expect.objectContaining({ sessionId, target: 'mini', revision: 2 }),
      expect.objectContaining({ sessionId, target: 'mini', revision: 3, results: [{ type: 'text', text: 'Hallo' }] }),
    ]);
    expect(mirrored()[0]).toEqual({
      liveCorrelationId: sessionId,
      session: expect.objectContaining({ sessionId, target: 'translation-panel', revision: 3, status: 'streaming', results: [{ type: 'text', text: 'Hallo' }] }),
      followUp: true,
    });
  });

  it.each([
    ['done', (store: PanelSessionStore, id: string) => store.complete(id, [{ type: 'text', text: 'Hallo' }])],
    ['error', (store: PanelSessionStore, id: string) => store.fail(id, { message: 'down' })],
    ['cancelled', (store: PanelSessionStore, id: string) => store.cancel(id)],
  ])('forgets the expansion after the session ends as %s', async (status, end) => {
    const { store, channel, mirrored } = setup();
    const { sessionId } = miniSession(store);
    channel.markExpanded(sessionId);
    end(store, sessionId);
    expect(channel.expandedSnapshot(sessionId)).toBeNull();
    await vi.waitFor(() => expect(mirrored()).toEqual([expect.objectContaining({ session: expect.objectContaining({ status }) })]));
    // A later revision (say, a late scope switch) stays in the mini panel only.
    store.applyRevision({ sessionId, target: 'mini', revision: 10, input: { text: 'later' }, rerunPlan: null });
    await Promise.resolve();
    expect(mirrored()).toHaveLength(1);
  });

  it('a session that was unmarked, or never marked, is not mirrored', async () => {
    const { store, channel, host } = setup();
    const { sessionId } = miniSession(store);
    channel.markExpanded(sessionId);
    channel.unmarkExpanded(sessionId);
    store.apply(sessionId, { status: 'streaming' });
    await vi.waitFor(() => expect(host.emit).toHaveBeenCalledTimes(1));
    expect(host.execute).not.toHaveBeenCalled();
  });

  it('a failed emit is logged and rethrown; the translation panel still gets the update', async () => {
    const { store, channel, host, mirrored } = setup();
    const { sessionId } = miniSession(store);
    channel.markExpanded(sessionId);
    const failure = new Error('light window gone');
    host.emit.mockRejectedValueOnce(failure);
    const view = { ...store.getActive()!, status: 'streaming' as const, revision: 2 };
    await expect(channel.update(view)).rejects.toBe(failure);
    expect(warn).toHaveBeenCalledWith('[panel-session] emit mini session update failed:', failure);
    expect(mirrored()).toHaveLength(1);
  });

  it('a failed mirror is logged and the mini panel still gets the update', async () => {
    const { store, channel, host, emitted } = setup();
    const { sessionId } = miniSession(store);
    channel.markExpanded(sessionId);
    const failure = new Error('panel not ready');
    host.execute.mockRejectedValueOnce(failure);
    const view = { ...store.getActive()!, status: 'streaming' as const, revision: 2 };
    await expect(channel.update(view)).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('[panel-session] mirror expanded mini session update failed:', failure);
    expect(emitted('panel-session:update-mini')).toEqual([view]);
  });
});

describe('expanded session snapshot', () => {
  it.each([
    ['expanded, in the mini panel', true, 'mini', true],
    ['not expanded', false, 'mini', false],
    ['expanded, no longer in the mini panel', true, 'translation-panel', false],
  ])('answers only for an expanded session still in the mini panel: %s', (_case, expand, target, answers) => {
    const { store, channel } = setup();
    const session = store.create('app:x', { target, mode: 'static', input: { text: 'Hi' }, sourceMeta: null, rerunPlan: null, openPolicy: 'eager', abortPolicy: 'abort-on-close' });
    if (expand) channel.markExpanded(session.sessionId);
    const snapshot = channel.expandedSnapshot(session.sessionId);
    expect(snapshot).toEqual(answers ? { ...session, target: 'translation-panel' } : null);
    // The snapshot is a copy: the store's own session keeps its target.
    expect(store.getActive()?.target).toBe(target);
  });

  it('answers none once another session replaced the expanded one', () => {
    const { store, channel } = setup();
    const first = miniSession(store);
    channel.markExpanded(first.sessionId);
    miniSession(store);
    expect(channel.expandedSnapshot(first.sessionId)).toBeNull();
  });
});

describe('opening a session in the mini panel', () => {
  const request = (store: PanelSessionStore): MiniOpenRequest => ({ session: miniSession(store), cursorPosition: { x: 10, y: 20 }, dpiScale: 2 });

  it('emits the request with a fresh reply event and resolves with the reply', async () => {
    const { store, channel, emitted, replyHandlers } = setup();
    const opening = channel.open(request(store));
    await vi.waitFor(() => expect(emitted('panel-session:show-mini')).toHaveLength(1));
    const sent = emitted('panel-session:show-mini')[0] as MiniOpenRequest & { replyEvent: string };
    expect(sent).toMatchObject({ cursorPosition: { x: 10, y: 20 }, dpiScale: 2, session: { target: 'mini' } });
    expect(sent.replyEvent).toMatch(/^panel-session:show-mini:ack:[0-9a-f-]{36}$/);
    replyHandlers.get(sent.replyEvent)!({ payload: { ok: true, sessionId: sent.session.sessionId, revision: 1 } });
    await expect(opening).resolves.toEqual({ ok: true, sessionId: sent.session.sessionId, revision: 1 });
    expect(replyHandlers.size).toBe(0);
  });

  it('gives up after the time-out and stops listening', async () => {
    vi.useFakeTimers();
    const { store, channel, replyHandlers } = setup();
    const opening = channel.open(request(store));
    await vi.advanceTimersByTimeAsync(1500);
    await expect(opening).resolves.toEqual({ ok: false, failure: { message: 'panelSessions.miniOpenTimedOut' } });
    expect(replyHandlers.size).toBe(0);
  });

  it('does not show a session whose open already timed out', async () => {
    vi.useFakeTimers();
    const { store, channel, host } = setup();
    let listening!: (unlisten: () => void) => void;
    host.listen.mockImplementationOnce(() => new Promise((resolve) => (listening = resolve)));
    const unlisten = vi.fn();
    const opening = channel.open(request(store), 100);
    await vi.advanceTimersByTimeAsync(100);
    listening(unlisten);
    await expect(opening).resolves.toEqual({ ok: false, failure: { message: 'panelSessions.miniOpenTimedOut' } });
    expect(host.emit).not.toHaveBeenCalled();
    expect(unlisten).toHaveBeenCalled();
  });

  it('answers a failed emit with its text', async () => {
    const { store, channel, host, replyHandlers } = setup();
    host.emit.mockRejectedValueOnce(new Error('no such window: capsule'));
    await expect(channel.open(request(store))).resolves.toEqual({ ok: false, failure: { message: 'no such window: capsule' } });
    expect(replyHandlers.size).toBe(0);
  });
});

describe('sessions of the light window expanded into the translation panel', () => {
  const FORWARD = 'panelSession.forwardMiniUpdate';
  const view = (revision: number, status: PanelSession['status'] = 'streaming', sessionId = 'app:translation/translate-to-mini:light') => ({
    sessionId,
    target: 'mini',
    revision,
    status,
    mode: 'static' as const,
    input: { text: 'Hello' },
    results: [{ type: 'text', text: `r${revision}` }],
    failure: null,
    feedback: null,
    sourceMeta: null,
    rerunPlan: null,
    updatedAt: revision,
  });

  it('the light window forwards an expanded session to main instead of applying it', async () => {
    const { host, store } = setup();
    const channel = new HostMiniPanelChannel(host as MiniSessionHost, () => store.getActive(), () => 'forward-to-main');
    store.setChannel(channel);
    const { sessionId } = miniSession(store);
    channel.markExpanded(sessionId);
    store.apply(sessionId, { status: 'streaming', results: [{ type: 'text', text: 'Hal' }] });
    await vi.waitFor(() => expect(host.execute).toHaveBeenCalledTimes(1));
    expect(host.execute).toHaveBeenCalledWith(FORWARD, expect.objectContaining({ sessionId, target: 'mini', revision: 2, results: [{ type: 'text', text: 'Hal' }] }));
    expect(host.execute).not.toHaveBeenCalledWith(APPLY, expect.anything());
  });

  it('main mirrors forwarded states only while expanded, newest first, until the session ends', async () => {
    const { channel, mirrored } = setup();
    const id = view(1).sessionId;
    // Kept before the expansion is marked (the forward may overtake the mark): the snapshot is the newest state.
    await expect(channel.forwarded(view(2))).resolves.toBe(false);
    expect(channel.expandedSnapshot(id)).toBeNull();
    channel.markExpanded(id);
    expect(channel.expandedSnapshot(id)).toMatchObject({ revision: 2, target: 'translation-panel' });
    await expect(channel.forwarded(view(4))).resolves.toBe(true);
    await expect(channel.forwarded(view(3))).resolves.toBe(false);
    await expect(channel.forwarded(view(4))).resolves.toBe(false);
    await expect(channel.forwarded(view(5, 'done'))).resolves.toBe(true);
    await expect(channel.forwarded(view(6, 'done'))).resolves.toBe(false);
    expect(mirrored()).toEqual([
      { liveCorrelationId: id, session: expect.objectContaining({ revision: 4, target: 'translation-panel' }), followUp: true },
      { liveCorrelationId: id, session: expect.objectContaining({ revision: 5, status: 'done', target: 'translation-panel' }), followUp: true },
    ]);
    expect(channel.expandedSnapshot(id)).toBeNull();
  });

  it('main drops the forwarded states of a session that was unmarked, and answers a final state once', async () => {
    const { channel, mirrored } = setup();
    const id = view(1).sessionId;
    channel.markExpanded(id);
    channel.unmarkExpanded(id);
    await expect(channel.forwarded(view(2))).resolves.toBe(false);
    expect(mirrored()).toEqual([]);
    // A session that ended before the panel took it: the snapshot is its final state, then the expansion is over.
    await channel.forwarded(view(3, 'error'));
    channel.markExpanded(id);
    expect(channel.expandedSnapshot(id)).toMatchObject({ revision: 3, status: 'error' });
    expect(channel.expandedSnapshot(id)).toBeNull();
  });

  it('main ignores forwards of its own active session and of other targets', async () => {
    const { store, channel, mirrored } = setup();
    const own = miniSession(store);
    channel.markExpanded(own.sessionId);
    await expect(channel.forwarded({ ...view(9), sessionId: own.sessionId })).resolves.toBe(false);
    channel.markExpanded('other');
    await expect(channel.forwarded({ ...view(2), sessionId: 'other', target: 'translation-panel' })).resolves.toBe(false);
    expect(mirrored()).toEqual([]);
  });

  it.each([
    ['no object', null, 'not an object'],
    ['no session id', { ...view(1), sessionId: '' }, 'sessionId'],
    ['no revision', { ...view(1), revision: '2' }, 'revision'],
    ['an unknown status', { ...view(1), status: 'finished' }, 'status'],
    ['no target', { ...view(1), target: undefined }, 'target'],
  ])('main refuses a forward with %s', async (_case, value, detail) => {
    const { channel } = setup();
    await expect(channel.forwarded(value)).rejects.toThrow(`invalid session view: ${detail}`);
  });
});
