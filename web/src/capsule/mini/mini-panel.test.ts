import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { commandBus } from '../../command-bus';
import type { MockHost } from '../../shell/testing/mock-transport';
import { surfaceCoordinator } from '../coordinator';
import { lightWindowMachine } from '../machine';
import { applyMiniDebugDraft, getMiniDebugState, resetMiniDebugState } from './mini-debug';
import { handleMiniHostDismiss, handleMiniPointerSequenceStart, type MiniDismissEnvironment } from './mini-dismiss';
import { initialMiniState, markMiniShown, miniStore, showMiniPanelSession } from './mini-store';
import { miniViewState } from './mini-view';
import { restMiniWindow } from './mini-test-window';

vi.mock('../../shell/notify', () => ({ notifyUserError: vi.fn() }));

let host: MockHost;
const env: MiniDismissEnvironment = { portalHover: () => false, commitEdit: vi.fn(), windowBounds: async () => null };

beforeEach(() => {
  vi.useFakeTimers();
  host = restMiniWindow();
  vi.spyOn(commandBus, 'execute').mockResolvedValue({ closed: true } as never);
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('mini view state', () => {
  const base = { ...initialMiniState(), sourceStatus: 'done' as const };
  it.each([
    ['no service wins over everything', { noServiceAvailable: true, results: [{ text: 'x' }] }, 'no-service'],
    ['loading with nothing shown', { sourceStatus: 'loading' as const }, 'loading'],
    ['idle counts as loading', { sourceStatus: 'idle' as const }, 'loading'],
    ['loading keeps results already shown', { sourceStatus: 'loading' as const, results: [{ type: 'text', text: 'partial' }] }, 'result'],
    ['an error with a failure and nothing shown', { sourceStatus: 'error' as const, failure: { message: 'boom' } }, 'error'],
    ['done without results', {}, 'empty'],
    ['blank results count as none', { results: [{ type: 'text', text: '  ' }] }, 'empty'],
    ['done without results but extensions to enable', { pendingActivationIds: ['ext'] }, 'result'],
  ])('%s', (_name, patch, expected) => {
    expect(miniViewState({ ...base, ...patch })).toBe(expected);
  });
});

describe('mini debug drafts', () => {
  it('puts each preset on show and reads it back', async () => {
    const cases: Array<[Record<string, string>, Record<string, unknown>]> = [
      [{ preset: 'loading', inputText: ' hi ' }, { viewState: 'loading', sourceStatus: 'loading', draft: expect.objectContaining({ inputText: 'hi', preset: 'loading' }) }],
      [{ preset: 'fallback-loading' }, { viewState: 'loading', draft: expect.objectContaining({ preset: 'fallback-loading', fallbackInstanceId: 'Failed Source' }) }],
      [{ preset: 'no-service' }, { viewState: 'no-service', activeSourceId: null }],
      [{ preset: 'error', errorMessage: 'Nope' }, { viewState: 'error', draft: expect.objectContaining({ errorMessage: 'Nope', preset: 'error' }) }],
      [{ preset: 'result', resultText: 'Hola', activeSourceId: 'src' }, { viewState: 'result', activeSourceId: 'src', draft: expect.objectContaining({ resultText: 'Hola' }) }],
    ];
    for (const [draft, expected] of cases) {
      const snapshot = await applyMiniDebugDraft(draft);
      expect(snapshot).toMatchObject({ visible: true, windowPhase: 'opening', ...expected });
      expect(lightWindowMachine.state).toBe('mini');
    }
    expect(surfaceCoordinator.getState().exclusive?.surface).toBe('mini');
  });

  it('refuses without a draft and while a prompt owns the window; reset hides and idles', async () => {
    await expect(applyMiniDebugDraft(undefined)).rejects.toThrow('capsule.applyMiniDebugDraft requires draft');
    lightWindowMachine.to('workflow-prompt');
    await expect(applyMiniDebugDraft({ preset: 'result' })).rejects.toThrow('Cannot show mini debug while light window is workflow-prompt');
    lightWindowMachine.to('idle');
    lightWindowMachine.to('toast');
    await applyMiniDebugDraft({ preset: 'result' });
    expect(lightWindowMachine.state).toBe('mini');
    const snapshot = await resetMiniDebugState();
    expect(snapshot).toMatchObject({ visible: false, windowPhase: 'idle' });
    expect(lightWindowMachine.state).toBe('idle');
    expect(host.callsOf('hide_window')).toEqual([{ label: 'capsule' }]);
    expect(getMiniDebugState().visible).toBe(false);
  });
});

describe('mini outside clicks', () => {
  const show = async () => {
    surfaceCoordinator.recordPointerSequenceStart({ mouseSeq: 10, x: 5, y: 5 });
    await showMiniPanelSession({ session: { sessionId: 's', target: 'mini', revision: 1, status: 'done' } });
    markMiniShown({ x: 100, y: 100, width: 320, height: 120, dpiScale: 1 }, miniStore.getState().showKey);
  };
  const click = (seq: number, x: number, y: number) => ({ source: 'mouse', reason: 'pointer-outside', mouse_seq: seq, latest_mouse_seq: seq, x, y });
  const start = (seq: number, x: number, y: number) => surfaceCoordinator.recordPointerSequenceStart({ mouseSeq: seq, x, y });

  it('closes on a click that started and ended outside, a tick later', async () => {
    await show();
    start(11, 900, 900);
    await handleMiniHostDismiss(click(11, 900, 900), env);
    expect(miniStore.getState().visible).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(miniStore.getState().visible).toBe(false);
    expect(lightWindowMachine.state).toBe('idle');
    expect(commandBus.execute).toHaveBeenCalledWith('panelSession.closeMini', { sessionId: 's', reason: 'dismiss' });
    expect(env.commitEdit).toHaveBeenCalled();
  });

  it.each([
    ['the opening sequence itself', 10, [900, 900], [900, 900]],
    ['a sequence that started inside the panel', 12, [150, 150], [900, 900]],
    ['a release without its recorded start', 13, null, [900, 900]],
  ])('keeps the panel for %s', async (_name, seq, startPoint, releasePoint) => {
    await show();
    if (startPoint) start(seq, startPoint[0], startPoint[1]);
    await handleMiniHostDismiss(click(seq, releasePoint[0], releasePoint[1]), env);
    await vi.advanceTimersByTimeAsync(0);
    expect(miniStore.getState().visible).toBe(true);
  });

  it('a pointer start protected inside the light window does not close; one outside does', async () => {
    await show();
    const payload = (disposition: string, seq: number) => ({
      x: 900,
      y: 900,
      mouse_seq: seq,
      pointer_sequence_reason: 'visible-light-window',
      light_window_input_disposition: disposition,
    });
    await handleMiniPointerSequenceStart(payload('protect-inside-light-window', 20), env);
    await vi.advanceTimersByTimeAsync(0);
    expect(miniStore.getState().visible).toBe(true);
    await handleMiniPointerSequenceStart(payload('dismiss-outside', 21), env);
    await vi.advanceTimersByTimeAsync(0);
    expect(miniStore.getState().visible).toBe(false);
  });
});
