import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { commandBus } from '../../command-bus';
import type { ResultEntry, StreamSnapshot } from '../../translation-engine/types';
import { installMockHost } from '../../shell/testing/mock-transport';
import { lightWindowMachine } from '../machine';
import { chooseSnapshotSource, handleMiniStreamEvent, miniSourceCache, resetMiniRunForTests, retranslateMini } from './mini-run';
import { initialMiniState, miniStore, resetMiniForTests, type MiniPanelState } from './mini-store';
import { miniViewState } from './mini-view';

vi.mock('../../shell/notify', () => ({ notifyUserError: vi.fn() }));

let busCalls: Array<[string, Record<string, unknown>]>;
let snapshotAnswer: (args: Record<string, unknown>) => Promise<StreamSnapshot | null>;
let debug: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;

const CID = 'run-1';
const follow = (patch: Partial<MiniPanelState> = {}) =>
  miniStore.setState({ ...initialMiniState(1), visible: true, correlationId: CID, candidateIds: ['deepl-xx', 'google-x', 'ext-off'], ...patch });

const init = (rev: number, extra: Record<string, unknown> = {}) => ({
  correlationId: CID,
  streamRevision: rev,
  text: 'hi',
  sourceLang: null,
  targetLang: 'de',
  sourceIds: ['deepl-xx', 'google-x'],
  sourceMeta: [{ id: 'deepl-xx', label: 'DeepL', name: 'DeepL', extensionId: 'e', icon: 'Languages', permissions: ['net'], status: 'ready' }],
  skipped: [{ id: 'inst-off', reason: 'Extension not active', capabilityInstanceRefKeys: ['ext-off'] }],
  filtered: [],
  cacheHitIds: [],
  ...extra,
});
const status = (rev: number, sourceId: string, s: string) => ({ correlationId: CID, streamRevision: rev, sourceId, status: s });
const result = (rev: number, sourceId: string, text: string) => ({ correlationId: CID, streamRevision: rev, sourceId, result: { type: 'text', text }, fromHistory: false });
const error = (rev: number, sourceId: string, message: string) => ({ correlationId: CID, streamRevision: rev, sourceId, failure: { message } });
const done = (rev: number) => ({ correlationId: CID, streamRevision: rev });

const entry = (status: ResultEntry['status'], text?: string): ResultEntry => ({ status, results: text ? [{ type: 'text', text }] : [], failure: status === 'error' ? { message: 'bad' } : null });

beforeEach(() => {
  vi.useFakeTimers();
  installMockHost('capsule', { set_light_window_acrylic: () => null, hide_window: () => null });
  while (lightWindowMachine.state !== 'idle') lightWindowMachine.to('idle');
  resetMiniForTests();
  resetMiniRunForTests();
  busCalls = [];
  snapshotAnswer = async () => null;
  vi.spyOn(commandBus, 'execute').mockImplementation(async (id: string, args?: unknown) => {
    busCalls.push([id, args as Record<string, unknown>]);
    if (id === 'translate.engine.getStreamSnapshot') return (await snapshotAnswer(args as Record<string, unknown>)) as never;
    return null as never;
  });
  debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('following a translation run', () => {
  it('takes init, status, result, error and done of the followed run, with their log lines', () => {
    follow();
    miniSourceCache.init(['deepl-xx', 'google-x', 'ext-off']);
    handleMiniStreamEvent('translate:init', init(1));
    expect(miniStore.getState()).toMatchObject({
      sourceDisplayNames: { 'deepl-xx': 'DeepL' },
      sourceIcons: { 'deepl-xx': 'Languages' },
      sourcePermissions: { 'deepl-xx': ['net'] },
      pendingActivationIds: ['ext-off'],
      fallbackChain: [],
      noServiceAvailable: false,
      translationStreamRevision: 1,
    });
    handleMiniStreamEvent('translate:status', status(2, 'deepl-xx', 'loading'));
    expect(miniStore.getState()).toMatchObject({ activeSourceId: 'deepl-xx', sourceStatus: 'loading' });
    handleMiniStreamEvent('translate:error', error(3, 'deepl-xx', 'quota'));
    expect(miniStore.getState()).toMatchObject({ sourceStatus: 'error', failure: { message: 'quota' }, fallbackChain: [{ instanceId: 'deepl-xx', reason: 'error' }] });
    handleMiniStreamEvent('translate:status', status(4, 'google-x', 'loading'));
    handleMiniStreamEvent('translate:result', result(5, 'google-x', 'Hallo'));
    expect(miniStore.getState()).toMatchObject({ activeSourceId: 'google-x', results: [{ type: 'text', text: 'Hallo' }] });
    handleMiniStreamEvent('translate:status', status(6, 'google-x', 'done'));
    handleMiniStreamEvent('translate:done', done(7));
    expect(miniStore.getState()).toMatchObject({ selectedSourceId: 'google-x', sourceStatus: 'done', translationStreamRevision: 7, noServiceAvailable: false });
    const lines = debug.mock.calls.map((c: unknown[]) => c[0]);
    expect(lines).toEqual([
      '[mini] translate:init received, sourceIds=2',
      '[mini] status src=deepl-xx status=loading',
      '[mini] error src=deepl-xx msg=quota',
      '[mini] status src=google-x status=loading',
      '[mini] result src=google-x items=1',
      '[mini] status src=google-x status=done',
      '[mini] done selectedSrc=google-x noService=false',
    ]);
  });

  it('puts a candidate the engine does not know into the fallback chain as not-exist', () => {
    follow({ candidateIds: ['gone-1', 'deepl-xx'] });
    handleMiniStreamEvent('translate:init', init(1, { sourceIds: ['deepl-xx'], skipped: [] }));
    expect(miniStore.getState().fallbackChain).toEqual([{ instanceId: 'gone-1', reason: 'not-exist' }]);
  });

  it.each([
    ['no candidates', [], ['deepl-xx'], [], true],
    ['no sources and an unknown candidate', ['gone-1'], [], [], true],
    ['no sources but every candidate awaits its extension', ['ext-off'], [], [{ id: 'inst-off', reason: 'Extension not active', capabilityInstanceRefKeys: ['ext-off'] }], false],
    ['a source to run', ['deepl-xx'], ['deepl-xx'], [], false],
  ])('init with %s: no service = %s', (_name, candidates, sourceIds, skipped, expected) => {
    follow({ candidateIds: candidates });
    handleMiniStreamEvent('translate:init', init(1, { sourceIds, skipped }));
    expect(miniStore.getState().noServiceAvailable).toBe(expected);
    if (expected) expect(miniStore.getState().sourceStatus).toBe('error');
  });

  it.each([
    ['extensions await activation', { pendingActivationIds: ['ext-off'] }, { sourceStatus: 'done', noServiceAvailable: false }],
    ['nothing ran', { sourceStatus: 'loading' as const }, { sourceStatus: 'error', noServiceAvailable: true }],
    ['the shown source failed', { sourceStatus: 'error' as const, failure: { message: 'quota' } }, { sourceStatus: 'error', noServiceAvailable: false }],
    ['a source was selected', { selectedSourceId: 'google-x', sourceStatus: 'done' as const }, { sourceStatus: 'done', noServiceAvailable: false }],
  ])('done when %s', (_name, patch, expected) => {
    follow(patch);
    handleMiniStreamEvent('translate:done', done(1));
    expect(miniStore.getState()).toMatchObject(expected);
  });

  it('a run whose done source answered nothing shows the failure of another, or the answer of a later one', () => {
    follow({ strategy: 'parallel' });
    miniSourceCache.init(['no-stage', 'deepl-xx', 'google-x']);
    handleMiniStreamEvent('translate:status', status(1, 'deepl-xx', 'loading'));
    handleMiniStreamEvent('translate:error', error(2, 'deepl-xx', 'quota'));
    handleMiniStreamEvent('translate:status', status(3, 'deepl-xx', 'error'));
    handleMiniStreamEvent('translate:status', status(4, 'no-stage', 'done'));
    handleMiniStreamEvent('translate:done', done(5));
    expect(miniStore.getState()).toMatchObject({ activeSourceId: 'deepl-xx', sourceStatus: 'error', failure: { message: 'quota' } });
    expect(miniViewState(miniStore.getState())).toBe('error');

    follow({ strategy: 'parallel' });
    miniSourceCache.init(['no-stage', 'google-x']);
    handleMiniStreamEvent('translate:status', status(1, 'no-stage', 'done'));
    handleMiniStreamEvent('translate:result', result(2, 'google-x', 'Hallo'));
    handleMiniStreamEvent('translate:status', status(3, 'google-x', 'done'));
    handleMiniStreamEvent('translate:done', done(4));
    expect(miniStore.getState()).toMatchObject({ selectedSourceId: 'google-x', results: [{ type: 'text', text: 'Hallo' }] });
  });

  it('keeps the first done source of a non-fallback run selected', () => {
    follow({ strategy: 'parallel' });
    handleMiniStreamEvent('translate:status', status(1, 'deepl-xx', 'done'));
    handleMiniStreamEvent('translate:status', status(2, 'google-x', 'done'));
    expect(miniStore.getState()).toMatchObject({ selectedSourceId: 'deepl-xx', activeSourceId: 'deepl-xx' });
  });

  it('ignores other runs and stale events, applies the next revision, and pulls the snapshot for a gap', async () => {
    follow({ translationStreamRevision: 3, activeSourceId: 'deepl-xx' });
    handleMiniStreamEvent('translate:result', { ...result(4, 'deepl-xx', 'other'), correlationId: 'someone-else' });
    handleMiniStreamEvent('translate:result', result(3, 'deepl-xx', 'old'));
    handleMiniStreamEvent('translate:result', { ...result(0, 'deepl-xx', 'none'), streamRevision: undefined });
    expect(miniStore.getState().results).toEqual([]);
    handleMiniStreamEvent('translate:result', result(4, 'deepl-xx', 'next'));
    expect(miniStore.getState()).toMatchObject({ translationStreamRevision: 4, results: [{ type: 'text', text: 'next' }] });
    expect(busCalls).toEqual([]);
    snapshotAnswer = async () => ({
      correlationId: CID, text: 'hi', sourceLang: null, targetLang: 'de', sourceIds: ['deepl-xx', 'google-x'], sourceMeta: [], skipped: [], filtered: [], cacheHitIds: [],
      revision: 9, terminal: false, detectedLang: 'en', sources: { 'deepl-xx': entry('error'), 'google-x': entry('done', 'Hallo') },
    });
    await handleMiniStreamEvent('translate:result', result(6, 'deepl-xx', 'gap'));
    expect(busCalls).toEqual([['translate.engine.getStreamSnapshot', { correlationId: CID }]]);
    expect(miniStore.getState()).toMatchObject({ translationStreamRevision: 9, activeSourceId: 'google-x', selectedSourceId: 'google-x', sourceStatus: 'done', detectedLang: 'en', results: [{ type: 'text', text: 'Hallo' }] });
  });

  it('shares one pull per run and pulls once more when the snapshot was behind a later gap', async () => {
    follow({ translationStreamRevision: 1 });
    const revisions = [4, 8];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    snapshotAnswer = async () => {
      const revision = revisions.shift()!;
      if (revision === 4) await gate;
      return { correlationId: CID, text: 'hi', sourceLang: null, targetLang: 'de', sourceIds: [], sourceMeta: [], skipped: [], filtered: [], cacheHitIds: [], revision, terminal: false, sources: {} };
    };
    const first = handleMiniStreamEvent('translate:result', result(3, 'deepl-xx', 'a'));
    const second = handleMiniStreamEvent('translate:result', result(8, 'deepl-xx', 'b'));
    release();
    await Promise.all([first, second]);
    expect(busCalls.filter(([id]) => id === 'translate.engine.getStreamSnapshot')).toHaveLength(2);
    expect(miniStore.getState().translationStreamRevision).toBe(8);
  });

  it('warns when the snapshot pull fails', async () => {
    follow();
    snapshotAnswer = async () => {
      throw new Error('gone');
    };
    await handleMiniStreamEvent('translate:done', done(5));
    expect(warn).toHaveBeenCalledWith('[mini] translate.engine.getStreamSnapshot failed:', expect.any(Error));
  });

  it('a terminal snapshot with nothing done and nothing to run says no service', async () => {
    follow({ candidateIds: ['gone-1'] });
    snapshotAnswer = async () => ({ correlationId: CID, text: 'hi', sourceLang: null, targetLang: 'de', sourceIds: [], sourceMeta: [], skipped: [], filtered: [], cacheHitIds: [], revision: 3, terminal: true, sources: {} });
    await handleMiniStreamEvent('translate:done', done(3));
    expect(miniStore.getState()).toMatchObject({ noServiceAvailable: true, sourceStatus: 'error' });
  });
});

describe('the source a snapshot settles on', () => {
  const table: Record<string, ResultEntry> = {
    a: entry('error'),
    b: entry('done'),
    c: entry('done', 'x'),
    d: entry('loading'),
    e: entry('error'),
  };
  const get = (id: string) => table[id];
  it.each([
    ['the selected source when done', { selectedSourceId: 'b', activeSourceId: null }, ['a', 'b', 'c'], 'b'],
    ['the first done source with results', { selectedSourceId: 'a', activeSourceId: null }, ['a', 'b', 'c'], 'c'],
    ['the first done source', { selectedSourceId: null, activeSourceId: null }, ['a', 'b'], 'b'],
    ['the active source when it failed', { selectedSourceId: null, activeSourceId: 'e' }, ['a', 'd', 'e'], 'e'],
    ['the first failed source', { selectedSourceId: null, activeSourceId: 'd' }, ['d', 'a'], 'a'],
    ['the active source', { selectedSourceId: null, activeSourceId: 'd' }, ['d'], 'd'],
    ['the first source', { selectedSourceId: null, activeSourceId: null }, ['d'], 'd'],
    ['nothing', { selectedSourceId: null, activeSourceId: null }, [], null],
  ])('%s', (_name, state, order, expected) => {
    expect(chooseSnapshotSource(state, order, get)).toBe(expected);
  });
});

describe('retranslateMini', () => {
  it('starts a new run with every request field and follows it', async () => {
    follow({ correlationId: 'old', inputText: 'x', sourceLang: 'en', targetLang: 'de', strategy: 'fallback', rerunContext: 'The context.', fallbackChain: [{ instanceId: 'a', reason: 'error' }], pendingActivationIds: ['p'], activeSourceId: 'a', selectedSourceId: 'a', results: [{ text: 'r' }] });
    await expect(retranslateMini('  line\u200b one ', ['google-x'], 'fr')).resolves.toBe(true);
    const [id, args] = busCalls[0];
    expect(id).toBe('translate.engine.translateText');
    expect(args).toEqual({
      text: 'line one',
      sourceLang: 'en',
      targetLang: 'fr',
      capabilityInstanceRefKeys: ['google-x'],
      correlationId: expect.any(String),
      saveToHistory: true,
      strategy: 'fallback',
      trigger: 'mini-retranslate',
      translationOrigin: 'manual',
      skipDefaultRouting: true,
      skipShowTranslationWindow: true,
      context: 'The context.',
    });
    expect(miniStore.getState()).toMatchObject({
      inputText: 'line one',
      correlationId: args.correlationId,
      candidateIds: ['google-x'],
      targetLang: 'fr',
      results: [],
      failure: null,
      fallbackChain: [],
      pendingActivationIds: [],
      activeSourceId: null,
      selectedSourceId: null,
      sourceStatus: 'loading',
      translationStreamRevision: 0,
    });
    expect(miniSourceCache.get('google-x')?.status).toBe('loading');
  });

  it('runs the candidates without sources given, auto as no source language and no context without one', async () => {
    follow({ sourceLang: 'auto', rerunContext: null });
    await retranslateMini('hello');
    expect(busCalls[0][1]).toMatchObject({ capabilityInstanceRefKeys: ['deepl-xx', 'google-x', 'ext-off'], sourceLang: null });
    expect(busCalls[0][1]).not.toHaveProperty('context');
  });

  it('without any source shows the text as done, warns and runs nothing', async () => {
    follow({ candidateIds: [] });
    await expect(retranslateMini('hello')).resolves.toBe(false);
    expect(warn).toHaveBeenCalledWith('[mini] retranslate skipped: no rerun source ids');
    expect(busCalls).toEqual([]);
    expect(miniStore.getState()).toMatchObject({ inputText: 'hello', sourceStatus: 'done', correlationId: CID });
  });

  it('a run that cannot start shows its failure instead of loading for ever', async () => {
    follow();
    vi.mocked(commandBus.execute).mockRejectedValueOnce(new Error('bus down'));
    await retranslateMini('hello');
    expect(warn).toHaveBeenCalledWith('[mini] retranslate failed:', expect.any(Error));
    expect(miniStore.getState()).toMatchObject({ sourceStatus: 'error', failure: { message: 'bus down' } });
  });
});
