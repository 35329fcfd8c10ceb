import { beforeEach, describe, expect, it, vi } from 'vitest';
import { startShellHost, type ShellHost } from '../shell/testing/shell-host';
import { cursorCapture, highlightRequestsSettled, setCursorOcrServiceLookup } from './cursorCapture';
import {
  CURSOR_WORD_WORKFLOW_ID,
  getCursorWordRepeatedWorkflowSwitchScope,
  requestCursorWordScopeSwitch,
  setupCursorWordScopeSwitchRequestEvents,
  subscribeCursorWordScopeSwitchApplied,
  switchActiveCursorWordSelectionRange,
  switchCursorWordRepeatedWorkflowTrigger,
  type ScopeSwitchApplied,
} from './cursorWordScope';
import { PanelSessionStore, type MiniPanelChannel } from './panelSessions';

const WORD_RECT = { x: 100, y: 200, width: 40, height: 2 };
const reading = (text: string, context: string | null, index: number | null, rect: object | null) => ({ text, context, cursor_char_index: index, highlight_rect: rect });
const REPLY = {
  ...reading('hello', 'Say hello to the world.', 2, WORD_RECT),
  scope_package: {
    initial_scope: 'word',
    word: reading('hello', 'Say hello to the world.', 2, WORD_RECT),
    sentence: reading('  Say hello to the world.  ', null, null, { x: 60, y: 200, width: 300, height: 20 }),
    paragraph: null,
  },
};

let host: ShellHost;

beforeEach(async () => {
  host = await startShellHost();
  host.handle('analytics.track', () => null);
  host.handle('show_ocr_word_highlight', () => null);
  host.handle('hide_ocr_word_highlight', () => null);
});

async function captureWord(params: Record<string, unknown> = { scope: 'word', highlightColor: '#00d5ff' }) {
  host.handle('ocr_cursor_capture', () => REPLY);
  const workflowState: Record<string, unknown> = {};
  const result = await cursorCapture({ cursorPosition: { x: 110, y: 201 }, params, workflowState });
  await highlightRequestsSettled();
  return { result, workflowState };
}

describe('cursor word capture', () => {
  it('returns the word, outlines it and leaves both readings for the panel', async () => {
    const { result, workflowState } = await captureWord();
    expect(result).toBe('hello');
    expect(host.callsOf('ocr_cursor_capture')).toEqual([{ x: 110, y: 201, scope: 'word', lang: 'auto', cjkLatinSpace: true }]);
    expect(host.callsOf('show_ocr_word_highlight')).toEqual([{ rect: { ...WORD_RECT, color: '#00D5FF' } }]);
    expect(workflowState).toMatchObject({ selectedWord: 'hello', translationContext: 'Say hello to the world.', ocrHighlightActive: true });
    expect(workflowState.cursorWord).toEqual({
      activeScope: 'word',
      package: {
        activeScope: 'word',
        initialScope: 'word',
        projections: {
          word: { scope: 'word', text: 'hello', context: 'Say hello to the world.', cursorCharIndex: 2, highlightRect: WORD_RECT },
          sentence: { scope: 'sentence', text: 'Say hello to the world.', context: null, cursorCharIndex: null, highlightRect: { x: 60, y: 200, width: 300, height: 20 } },
        },
      },
      showHighlight: true,
      highlightColor: '#00D5FF',
      capturePosition: { x: 110, y: 201 },
      captureLang: 'auto',
      captureCjkLatinSpace: true,
    });
  });

  it('cancels quietly when the host finds no text and hides the outline', async () => {
    host.handle('ocr_cursor_capture', () => {
      throw new Error('ocr-no-text');
    });
    await expect(cursorCapture({ cursorPosition: { x: 1, y: 1 }, params: {}, workflowState: {} })).resolves.toEqual({ outcome: 'cancelled' });
    await highlightRequestsSettled();
    expect(host.callsOf('hide_ocr_word_highlight')).toHaveLength(1);
    host.handle('ocr_cursor_capture', () => {
      throw new Error('OCR engine crashed');
    });
    await expect(cursorCapture({ cursorPosition: { x: 1, y: 1 }, params: {} })).rejects.toThrow('OCR engine crashed');
  });
});

describe('cursor sentence through an OCR service', () => {
  const params = { scope: 'sentence', showHighlight: false, service: 'capability-ref:v1:service:ai:cap-1', language: 'zh-Hans' };

  beforeEach(() => {
    host.handle('screenshot_cursor_region', () => ({ path: '/tmp/ocr-region.bmp' }));
    host.handle('delete_temp_file', () => null);
    host.handle('ocr_cursor_capture', () => REPLY);
  });

  it.each([
    ['answers', async () => ({ text: '\u200BSay hello.\u00AD ' }), 'Say hello.'],
    ['answers nothing', async () => ({}), { outcome: 'cancelled' }],
  ])('the service %s: the host OCR is not called and the region file is deleted', async (_name, run, expected) => {
    const calls: Array<[string, string]> = [];
    setCursorOcrServiceLookup((id) => (id === params.service ? { run: (path, lang) => (calls.push([path, lang]), run()) } : undefined));
    await expect(cursorCapture({ cursorPosition: { x: 5, y: 6 }, params, workflowState: {} })).resolves.toEqual(expected);
    expect(calls).toEqual([['/tmp/ocr-region.bmp', 'zh-CN']]);
    expect(host.callsOf('screenshot_cursor_region')).toEqual([{ x: 5, y: 6, scope: 'sentence' }]);
    expect(host.callsOf('ocr_cursor_capture')).toEqual([]);
    expect(host.callsOf('delete_temp_file')).toEqual([{ path: '/tmp/ocr-region.bmp' }]);
  });

  it('deletes the region file also when the service throws', async () => {
    setCursorOcrServiceLookup(() => ({ run: async () => Promise.reject(new Error('quota')) }));
    await expect(cursorCapture({ cursorPosition: { x: 5, y: 6 }, params, workflowState: {} })).rejects.toThrow('quota');
    expect(host.callsOf('delete_temp_file')).toEqual([{ path: '/tmp/ocr-region.bmp' }]);
    expect(host.callsOf('ocr_cursor_capture')).toEqual([]);
  });

  it('a failed screenshot says so; an unknown service reads the screen through the host', async () => {
    setCursorOcrServiceLookup(() => ({ run: async () => ({ text: 'x' }) }));
    host.handle('screenshot_cursor_region', () => Promise.reject('no monitor'));
    await expect(cursorCapture({ cursorPosition: { x: 5, y: 6 }, params, workflowState: {} })).rejects.toThrow('Screenshot failed: no monitor');
    setCursorOcrServiceLookup(() => undefined);
    await expect(cursorCapture({ cursorPosition: { x: 5, y: 6 }, params, workflowState: {} })).resolves.toBe('Say hello to the world.');
    expect(host.callsOf('ocr_cursor_capture')).toHaveLength(1);
    setCursorOcrServiceLookup(() => undefined);
  });
});

function miniSession(store: PanelSessionStore, cursorWord: unknown) {
  return store.create('app:translation/translate-to-mini', {
    target: 'mini',
    mode: 'static',
    input: { text: 'hello', cursorWord },
    sourceMeta: null,
    rerunPlan: { kind: 'translation', sourceIds: ['a'], strategy: 'fallback', context: 'old context' },
    openPolicy: 'eager',
    abortPolicy: 'abort-on-close',
  });
}

describe('cursor-word scope switch', () => {
  it('switches a word shown in the mini panel to its sentence when the shortcut is pressed on the word again', async () => {
    const { workflowState } = await captureWord();
    const channel: MiniPanelChannel = { open: vi.fn(), update: vi.fn(async () => {}) };
    const store = new PanelSessionStore(channel);
    const session = miniSession(store, workflowState.cursorWord);
    const seen: ScopeSwitchApplied[] = [];
    const stop = subscribeCursorWordScopeSwitchApplied((applied) => seen.push(applied));

    const trigger = (x: number, y: number, workflowId = CURSOR_WORD_WORKFLOW_ID) => ({ workflowId, cursorPosition: { x, y } });
    // The hit area is the outline grown by 3 px, at least 8 px high: x 97..143, y 197..205.
    expect([trigger(97, 197), trigger(143, 205), trigger(96, 200), trigger(120, 206), trigger(120, 200, 'app:workflow/ocr-run')].map((t) => getCursorWordRepeatedWorkflowSwitchScope(session, t))).toEqual([
      'sentence',
      'sentence',
      null,
      null,
      null,
    ]);

    expect(switchCursorWordRepeatedWorkflowTrigger(trigger(120, 200), store)).toBe(true);
    const active = store.getActive()!;
    expect(active.revision).toBe(session.revision + 1);
    expect(active.input).toMatchObject({ text: 'Say hello to the world.', cursorWord: { activeScope: 'sentence', package: { activeScope: 'sentence' } } });
    expect(active.rerunPlan).toEqual({ kind: 'translation', sourceIds: ['a'], strategy: 'fallback' });
    expect(channel.update).toHaveBeenCalledWith(expect.objectContaining({ sessionId: session.sessionId, revision: active.revision }));
    expect(seen.map((s) => [s.scope, s.update.revision, s.projection.highlightRect?.width])).toEqual([['sentence', active.revision, 300]]);

    // Now the sentence is shown: a repeated press captures anew, and the next scope is the word again.
    expect(switchCursorWordRepeatedWorkflowTrigger(trigger(120, 200), store)).toBe(false);
    expect(switchActiveCursorWordSelectionRange(null, { sessionId: 'someone-else' }, store)).toBe(false);
    expect(switchActiveCursorWordSelectionRange(null, { sessionId: session.sessionId }, store)).toBe(true);
    expect(store.getActive()!.input).toMatchObject({ text: 'hello', cursorWord: { activeScope: 'word' } });
    expect(store.getActive()!.rerunPlan).toEqual({ kind: 'translation', sourceIds: ['a'], strategy: 'fallback', context: 'Say hello to the world.' });
    stop();
  });

  it('leaves sessions alone that are cancelled, not in the mini panel or hold one reading only', async () => {
    const { workflowState } = await captureWord();
    const entry = workflowState.cursorWord as { package: { projections: Record<string, unknown> } };
    const store = new PanelSessionStore({ open: vi.fn(), update: vi.fn(async () => {}) });
    const single = { ...entry, package: { ...entry.package, projections: { word: entry.package.projections.word } } };
    miniSession(store, single);
    expect(switchActiveCursorWordSelectionRange(null, {}, store)).toBe(false);
    const session = miniSession(store, entry);
    store.cancel(session.sessionId);
    expect(switchActiveCursorWordSelectionRange('sentence', {}, store)).toBe(false);
  });

  it('switches on a request sent to the main window', async () => {
    const { workflowState } = await captureWord();
    const store = new PanelSessionStore({ open: vi.fn(), update: vi.fn(async () => {}) });
    miniSession(store, workflowState.cursorWord);
    const stop = await setupCursorWordScopeSwitchRequestEvents(store);
    await requestCursorWordScopeSwitch({ scope: 'paragraph' });
    await vi.waitFor(() => expect(store.getActive()!.input.text).toBe('Say hello to the world.'), { timeout: 10_000 });
    stop();
  });
});
