// The mini panel shows sessions of two windows: those main runs (shortcuts,
// workflows) and those the light window runs itself (capsule buttons).
// Closing and snapshot pulls reach the window that runs the session.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { commandBus } from '../../command-bus';
import { CommandBus, initCrossWindow, registerCommandGroup, setBridgeLoaderForTests } from '../../command-bus/command-bus';
import { panelSessionGroup } from '../../command-bus/registrations/account-workflow-misc';
import { provideCommandServices, resetCommandServicesForTests } from '../../command-bus/registrations/services';
import {
  activeSessionSnapshot,
  closeMiniSession,
  HostMiniPanelChannel,
  hostMiniPanelChannel,
  panelSessions,
  PanelSessionStore,
  type MiniSessionHost,
} from '../../executables/panelSessions';
import { openPanelSession } from '../../executables/resultDisplay';
import { createMultiWindowHost } from '../../host/multiWindowHost';
import { dismissMini } from './mini-dismiss';
import { lightWindowMachine } from '../machine';
import { applyMiniPanelSessionUpdate, leaveMini, markMiniShown, miniStore, showMiniPanelSession, type MiniSessionView, type ShowMiniRequest } from './mini-store';
import { restMiniWindow } from './mini-test-window';

vi.mock('../../shell/notify', () => ({ notifyUserError: vi.fn() }));

/** The light page's answers to the handshake events, as its listeners give them; updates can be held back. */
function lightPage() {
  const page = { deliverUpdates: true };
  const replies = new Map<string, (event: { payload: unknown }) => void>();
  const host: MiniSessionHost = {
    emit: async (event, payload) => {
      if (event === 'panel-session:show-mini') {
        const request = payload as ShowMiniRequest & { replyEvent: string };
        const reply = await showMiniPanelSession(request);
        markMiniShown({ x: 100, y: 100, width: 320, height: 120, dpiScale: 1 }, miniStore.getState().showKey);
        replies.get(request.replyEvent)?.({ payload: reply });
      } else if (event === 'panel-session:update-mini' && page.deliverUpdates) {
        await applyMiniPanelSessionUpdate(payload as MiniSessionView);
      }
    },
    listen: async <T,>(event: string, handler: (event: { payload: T }) => void) => {
      replies.set(event, handler as (event: { payload: unknown }) => void);
      return () => void replies.delete(event);
    },
    execute: async () => undefined,
  };
  return { host, page };
}

/** A stream of parts pushed by the test; like a careless producer, it ignores its abort signal. */
function pushedStream() {
  const waiting: unknown[] = [];
  let wake: (() => void) | null = null;
  let ended = false;
  const state = { signal: null as AbortSignal | null };
  async function* producer({ signal }: { signal: AbortSignal }) {
    state.signal = signal;
    for (;;) {
      while (waiting.length === 0 && !ended) await new Promise<void>((resolve) => (wake = resolve));
      if (waiting.length === 0) return;
      yield waiting.shift();
    }
  }
  const push = (part: unknown) => {
    waiting.push(part);
    wake?.();
  };
  const end = () => {
    ended = true;
    wake?.();
  };
  return { producer, push, end, state };
}

const text = (t: string) => ({ type: 'text', text: t });
/** Waits generously: the cross-window trips are slow on a busy machine. */
const until = (check: () => void) => vi.waitFor(check, { timeout: 10_000, interval: 5 });

/** Starts a streaming session in a store and waits until the mini panel shows it. */
async function streamInto(store: PanelSessionStore, executableId: string) {
  const stream = pushedStream();
  const outcome = openPanelSession({ executableId, output: 'text', input: { text: 'hello' }, streamProducer: stream.producer }, store);
  await until(() => expect(stream.state.signal).not.toBeNull());
  const sessionId = store.getActive()!.sessionId;
  expect(miniStore.getState()).toMatchObject({ visible: true, panelSessionId: sessionId });
  return { ...stream, outcome, sessionId };
}

/**
 * The panel misses revisions 2 and 3; revision 4 then arrives while 1 is
 * shown, so the panel pulls the session's state.
 */
async function missTwoUpdates(store: PanelSessionStore, run: ReturnType<typeof pushedStream>) {
  light.page.deliverUpdates = false;
  run.push('a');
  run.push('b');
  await until(() => expect(store.getActive()?.revision).toBe(3));
  light.page.deliverUpdates = true;
  run.push('c');
  await until(() => expect(miniStore.getState().panelSessionRevision).toBe(4));
  expect(miniStore.getState().results).toEqual([text('a'), text('b'), text('c')]);
}

let light: ReturnType<typeof lightPage>;
let lightHost: ReturnType<typeof restMiniWindow>;
let mainSessions: PanelSessionStore;
const answersOf = (store: () => PanelSessionStore) => ({
  closeMini: vi.fn((sessionId: unknown) => closeMiniSession(store(), sessionId)),
  snapshot: vi.fn((sessionId: unknown, target: unknown) => activeSessionSnapshot(store(), sessionId, target)),
});
let mainAnswers: ReturnType<typeof answersOf>;
let buses: Record<'main' | 'capsule' | 'other', CommandBus>;

beforeEach(async () => {
  lightHost = restMiniWindow();
  setBridgeLoaderForTests(async () => async () => {});
  for (const level of ['warn', 'debug', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  const host = createMultiWindowHost(['main', 'capsule', 'other']);
  buses = { main: new CommandBus(host.transport('main')), capsule: new CommandBus(host.transport('capsule')), other: new CommandBus(host.transport('other')) };
  await Promise.all(Object.values(buses).map((bus) => initCrossWindow(bus)));
  // Main registers the commands and answers from its own store; the light window does not register them.
  registerCommandGroup(buses.main, 'panelSession', panelSessionGroup());
  light = lightPage();
  mainSessions = new PanelSessionStore(new HostMiniPanelChannel(light.host, () => mainSessions.getActive()));
  mainAnswers = answersOf(() => mainSessions);
  provideCommandServices({ panelSession: mainAnswers });
  // The light page's own bus calls travel through the capsule window's bus.
  vi.spyOn(commandBus, 'execute').mockImplementation((id: string, args?: unknown) => buses.capsule.execute(id, args) as never);
  panelSessions.reset();
  panelSessions.setChannel(new HostMiniPanelChannel(light.host, () => panelSessions.getActive(), () => 'forward-to-main'));
});

afterEach(() => {
  panelSessions.reset();
  panelSessions.setChannel(hostMiniPanelChannel);
  resetCommandServicesForTests();
  vi.restoreAllMocks();
});

describe('a session the light window runs', () => {
  it('closed from the mini panel is cancelled here, its run stopped, and nothing it delivers later applies', async () => {
    const run = await streamInto(panelSessions, 'app:translation/translate');
    run.push('Hal');
    await until(() => expect(miniStore.getState().panelSessionRevision).toBe(2));

    await dismissMini('light-window-dismiss');
    expect(run.state.signal?.aborted).toBe(true);
    expect(panelSessions.getActive()).toMatchObject({ status: 'cancelled', revision: 3, results: [text('Hal')] });
    expect(mainAnswers.closeMini).not.toHaveBeenCalled();

    run.push('Hallo');
    run.end();
    await expect(run.outcome).resolves.toEqual({ kind: 'cancelled' });
    expect(panelSessions.getActive()).toMatchObject({ status: 'cancelled', revision: 3, results: [text('Hal')] });
    expect(miniStore.getState()).toMatchObject({ visible: false, panelSessionId: null });
  });

  it('answers a snapshot pull with its current state', async () => {
    const run = await streamInto(panelSessions, 'app:translation/translate');
    await missTwoUpdates(panelSessions, run);
    expect(mainAnswers.snapshot).not.toHaveBeenCalled();
    run.end();
    await expect(run.outcome).resolves.toMatchObject({ kind: 'displayed' });
  });
});

describe('a session main runs', () => {
  it('is closed and read in main, through the sender-checked commands, even when the light window ran one before', async () => {
    const own = await streamInto(panelSessions, 'app:translation/translate');
    own.push('earlier');
    own.end();
    await expect(own.outcome).resolves.toMatchObject({ kind: 'displayed' });

    const run = await streamInto(mainSessions, 'app:workflow/cursor-translate-word');
    await missTwoUpdates(mainSessions, run);
    expect(mainAnswers.snapshot).toHaveBeenCalledWith(run.sessionId, 'mini');

    await expect(buses.other.execute('panelSession.closeMini', { sessionId: run.sessionId })).rejects.toThrow('is not available from sender "other"');
    expect(mainSessions.getActive()?.status).toBe('streaming');

    await dismissMini('light-window-dismiss');
    expect(mainAnswers.closeMini).toHaveBeenCalledWith(run.sessionId);
    expect(run.state.signal?.aborted).toBe(true);
    expect(mainSessions.getActive()).toMatchObject({ status: 'cancelled', revision: 5 });
    expect(panelSessions.getActive()).toMatchObject({ status: 'done', results: [text('earlier')] });
    run.push('late');
    run.end();
    await expect(run.outcome).resolves.toEqual({ kind: 'cancelled' });
    expect(mainSessions.getActive()).toMatchObject({ status: 'cancelled', revision: 5 });
  });
});

describe('a dismissal overtaken by another surface', () => {
  it('leaves the window to the surface that took it while main was closing the session', async () => {
    const run = await streamInto(mainSessions, 'app:workflow/cursor-translate-word');
    let answer: () => void = () => {};
    const lateClose = async (sessionId: unknown) => {
      await new Promise<void>((resolve) => (answer = resolve));
      return closeMiniSession(mainSessions, sessionId);
    };
    // Main's answer is asynchronous on the bus; the double's type is not.
    mainAnswers.closeMini.mockImplementationOnce(lateClose as never);
    const dismissal = dismissMini('light-window-dismiss');
    await until(() => expect(mainAnswers.closeMini).toHaveBeenCalled());
    // A capsule trigger takes the light window before main answers.
    leaveMini('capsule');
    answer();
    await dismissal;
    expect(lightHost.callsOf('hide_window')).toEqual([]);
    run.end();
  });
});

describe('the light window leaving the mini panel for another surface', () => {
  it.each([
    ['the light window', () => panelSessions],
    ['main', () => mainSessions],
  ])('closes the shown session that %s runs', async (_owner, owner) => {
    // As the light page does on every transition out of the panel.
    const stop = lightWindowMachine.onTransition((next, previous) => {
      if (previous === 'mini') leaveMini(next);
    });
    try {
      const run = await streamInto(owner(), 'app:translation/translate');
      run.push('Hal');
      await until(() => expect(miniStore.getState().panelSessionRevision).toBe(2));
      expect(lightWindowMachine.to('capsule')).toBe(true);
      expect(miniStore.getState()).toMatchObject({ visible: false, panelSessionId: null });
      await until(() => expect(run.state.signal?.aborted).toBe(true));
      expect(owner().getActive()).toMatchObject({ status: 'cancelled', revision: 3 });
      run.end();
      await expect(run.outcome).resolves.toEqual({ kind: 'cancelled' });
    } finally {
      stop();
    }
  });
});
