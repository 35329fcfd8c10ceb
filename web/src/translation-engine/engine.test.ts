// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerText, capId, createHarness, defaultSetOf, fakeService, refOf, untilAborted, waitFor, type FakeService, type Harness } from './testing/engineHarness';



const request = (correlationId: string, extra: Record<string, unknown> = {}) => ({
  text: 'Hello world',
  sourceLang: 'en',
  targetLang: 'de',
  correlationId,
  skipShowTranslationWindow: true,
  ...extra,
});

let h: Harness;
let logs: string[];

beforeEach(() => {
  logs = [];
  for (const level of ['debug', 'info', 'warn', 'error', 'log'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logs.push(args.map((a) => (a instanceof Error ? a.message : typeof a === 'string' ? a : JSON.stringify(a))).join(' ')));
  }
});

afterEach(() => {
  h?.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('supersede and cancel', () => {
  it('a second request while the first streams: the first emits and stores nothing more, one done follows', async () => {
    const seen = { aborted: 0 };
    const slow = fakeService('slow', untilAborted(seen, 'partial'));
    const second = fakeService('fast', answerText('Hallo'));
    h = await createHarness([slow, second], { settings: { 'translation.defaultSet': defaultSetOf(slow) } });
    const first = h.engine.translate(request('first-request', { trigger: 'keyboard' }));
    await waitFor(() => h.world.calls.length === 1);
    const eventsOfFirstBefore = h.events.filter((e) => e.payload.correlationId === 'first-request').length;
    const next = h.engine.translate(request('second-request', { capabilityInstanceRefKeys: [refOf(second, second.capabilities[0])] }));
    await expect(first).resolves.toEqual({});
    await next;
    expect(seen.aborted).toBe(1);
    await new Promise((r) => setTimeout(r, 150));
    expect(h.events.filter((e) => e.payload.correlationId === 'first-request').length).toBe(eventsOfFirstBefore);
    expect(h.eventsOf('translate:done')).toHaveLength(1);
    expect(h.eventsOf('translate:done')[0].payload.correlationId).toBe('second-request');
    const completed = h.busCalls.filter((c) => c.id === 'analytics.track' && (c.args as { event: string }).event === 'translation_completed');
    expect((completed[0].args as { props: Record<string, unknown> }).props.terminal_reason).toBe('superseded');
    await waitFor(() => h.db.sql('SELECT * FROM processing_results').length === 1);
    expect(h.db.sql('SELECT provider_ref_key FROM processing_results')).toEqual([{ provider_ref_key: refOf(second, second.capabilities[0]) }]);
  });

  it('after cancel parked items are dropped and done carries the terminal revision', async () => {
    const seen = { aborted: 0 };
    const service = fakeService('slow', untilAborted(seen, 'parked text'));
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSetOf(service) } });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const running = h.engine.translate(request('cancel-me'));
    await vi.waitFor(() => expect(h.engine.results.get(refOf(service, service.capabilities[0]))?.results).toHaveLength(1));
    h.engine.cancel('cancel-me');
    vi.useRealTimers();
    await running;
    await new Promise((r) => setTimeout(r, 150));
    expect(h.eventsOf('translate:result')).toHaveLength(0);
    const done = h.eventsOf('translate:done');
    expect(done).toHaveLength(1);
    expect(done[0].payload.streamRevision).toBe(h.engine.getStreamSnapshot('cancel-me')?.revision);
    expect(h.engine.getStreamSnapshot('cancel-me')?.terminal).toBe(true);
  });
});

describe('result stream', () => {
  it('coalesces text per interval, keeps notifications apart and flushes before a status', async () => {
    const service = fakeService('burst', function* () {
      yield { type: 'text', text: 'a' };
      yield { type: 'phonetics', items: [{ text: '/a/' }] };
      yield { type: 'notification', level: 'info', message: 'note' };
    });
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSetOf(service) } });
    await h.engine.translate(request('stream-1'));
    await waitFor(() => h.eventsOf('translate:done').length === 1);
    const sequence = h.events.filter((e) => e.event === 'translate:result' || e.event === 'translate:status').map((e) => (e.event === 'translate:status' ? `status:${e.payload.status}` : (e.payload.result as { type: string }).type));
    expect(sequence).toEqual(['status:loading', 'text', 'phonetics', 'notification', 'status:done']);
    const revisions = h.events.map((e) => e.payload.streamRevision as number);
    expect(revisions).toEqual([...revisions].sort((a, b) => a - b));
    expect(revisions[0]).toBeGreaterThanOrEqual(2);
  });

  it('two text items of one source in one interval give one result event, the later one', async () => {
    const service = fakeService('twice', function* () {
      yield { type: 'markdown', content: 'first' };
      yield { type: 'markdown', content: 'second' };
    });
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSetOf(service) } });
    await h.engine.translate(request('stream-2'));
    const results = h.eventsOf('translate:result');
    expect(results.map((e) => (e.payload.result as { content: string }).content)).toEqual(['second']);
  });
});

describe('stage pipeline through the engine', () => {
  it('a stage throwing after usable text keeps it with a warning and emits no error', async () => {
    const service = fakeService('flaky', async function* () {
      yield { type: 'text', text: 'Hallo' };
      throw new Error('connection reset');
    });
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSetOf(service) } });
    const ref = refOf(service, service.capabilities[0]);
    const answer = await h.engine.translate(request('flaky'));
    expect(answer[ref]).toEqual([{ type: 'text', text: 'Hallo' }, { type: 'notification', level: 'warning', message: 'connection reset' }]);
    expect(h.eventsOf('translate:error')).toHaveLength(0);
    expect(h.eventsOf('translate:result').map((e) => (e.payload.result as { type: string }).type)).toEqual(['text', 'notification']);
  });

  it.each([
    ['pt-BR', ['pt'], true],
    ['zh-TW', ['zh-Hans'], false],
  ])('source %s against %j runs: %s', async (source, languages, runs) => {
    const service = fakeService('langs', answerText('ok'), { languages });
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSetOf(service) } });
    await h.engine.translate(request(`lang-${source}`, { sourceLang: source, targetLang: source === 'pt-BR' ? 'pt' : 'zh-Hans' }));
    const init = h.eventsOf('translate:init')[0].payload as unknown as { filtered: Array<{ reason: string }>; sourceIds: string[] };
    expect(h.world.calls.length).toBe(runs ? 1 : 0);
    expect(init.filtered.map((f) => f.reason)).toEqual(runs ? [] : ['language']);
  });
});

describe('dictionary answers', () => {
  const items = [
    { type: 'phonetics', items: [{ text: '/haus/' }] },
    { type: 'definitions', items: [{ pos: '', meanings: ['casa'] }, { pos: '', meanings: ['servicio'] }] },
  ];
  it.each([
    ['as the service returns it', { type: 'dictionary', value: items }],
    ['as a typed value', { kind: 'value', type: 'dictionary', value: items }],
    ['inside a success envelope', { kind: 'success', value: { kind: 'value', type: 'dictionary', value: items } }],
  ])('keep every item of the dictionary %s', async (_name, answer) => {
    const service = fakeService('dict', async function* () {
      yield answer;
    });
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSetOf(service) } });
    const ref = refOf(service, service.capabilities[0]);
    const result = await h.engine.translate(request('dict'));
    expect(result[ref]).toMatchObject(items);
  });
});

describe('what a request stores', () => {
  it('stores one run per service that ran, none for a switched-off one, under the languages the services used', async () => {
    let answered!: () => void;
    const reporterDone = new Promise<void>((resolve) => (answered = resolve));
    const reporter = fakeService('reporter', async function* () {
      yield { kind: 'success', value: { kind: 'value', type: 'text', value: 'Hola', metadata: { detectedLanguage: 'en', targetLanguage: 'es' } } };
      answered();
    });
    const plain = fakeService('plain', async function* () {
      await reporterDone;
      yield { type: 'text', text: 'Hello' };
    });
    const off = fakeService('off', answerText('never'));
    const set = defaultSetOf(reporter, plain, off);
    set.members[2].enabled = false;
    h = await createHarness([reporter, plain, off], { settings: { 'translation.defaultSet': set, 'translation.alternateTargetLang': 'es' } });
    await h.engine.translate(request('stored', { sourceLang: null, targetLang: 'en' }));
    await waitFor(() => h.db.sql("SELECT id FROM runtime_runs WHERE state = 'settled'").length === 2);
    const rows = h.db.sql('SELECT provider_ref_key, source_lang, target_lang, outcome FROM processing_results ORDER BY provider_ref_key');
    expect(rows.map((r) => [String(r.provider_ref_key).split('/')[1]?.split('#')[0] ?? r.provider_ref_key, r.source_lang, r.target_lang, r.outcome])).toEqual([
      [expect.stringContaining('plain'), 'en', 'en', 'success'],
      [expect.stringContaining('reporter'), 'en', 'es', 'success'],
    ]);
    expect(h.db.sql('SELECT id FROM runtime_runs')).toHaveLength(2);
  });
});

describe('secrets in service errors', () => {
  it('leave no key in the error event, the log or the stored failure', async () => {
    const service = fakeService('leaky', async function* () {
      throw new Error('GET https://api.example.test/t?api_key=abc123 failed');
    });
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSetOf(service) } });
    await h.engine.translate(request('leaky'));
    const errors = h.eventsOf('translate:error');
    expect(errors).toHaveLength(1);
    expect(JSON.stringify(errors[0].payload)).toContain('api_key=[REDACTED]');
    await waitFor(() => h.db.sql('SELECT failure_json FROM processing_results').length === 1);
    const stored = h.db.sql('SELECT failure_json, config_hash FROM processing_results');
    expect(stored[0].config_hash).toBeNull();
    expect(JSON.stringify(stored)).not.toContain('abc123');
    expect(JSON.stringify(h.events)).not.toContain('abc123');
    expect(logs.join('\n')).not.toContain('abc123');
  });
});

describe('language detection', () => {
  it('a detection capability of the detection set names the source; the target switches to the alternate', async () => {
    const detector: FakeService = {
      instanceId: 'det#1',
      name: 'Detector',
      capabilities: [{ capabilityInstanceId: capId('det'), capability: 'language-detection', name: 'Detector', behavior: () => [{ type: 'language-detection', value: { language: 'en', confidence: 0.9 } }] }],
    };
    const translator = fakeService('tr', function* (request) {
      yield { type: 'text', text: `to ${(request.input as { translation: { targetLang: string } }).translation.targetLang}` };
    });
    h = await createHarness([detector, translator], {
      settings: {
        'translation.defaultSet': defaultSetOf(translator),
        'translation.alternateTargetLang': 'es',
        'languageDetection.defaultSet': {
          capability: 'language-detection',
          strategy: 'provider',
          members: [{ capabilityInstanceRefKey: refOf(detector, detector.capabilities[0]), enabled: true }],
        },
      },
    });
    const answer = await h.engine.translate(request('detect-1', { sourceLang: null, targetLang: 'en' }));
    expect(Object.values(answer)).toEqual([[{ type: 'text', text: 'to es' }]]);
    expect(h.eventsOf('translate:meta').map((e) => ({ ...e.payload, streamRevision: undefined, correlationId: undefined }))).toEqual([
      { detectedLang: 'en', detectedBy: 'Detector', streamRevision: undefined, correlationId: undefined },
      { smartSwitchTarget: 'es', streamRevision: undefined, correlationId: undefined },
    ]);
    await h.engine.translate(request('detect-2', { sourceLang: 'en', targetLang: 'en' }));
    expect(h.eventsOf('translate:meta', 'detect-2')).toHaveLength(0);
  });
});

describe('strategies and fallback routing', () => {
  it('"fallback" stops at the first service that does not fail, even without usable results', async () => {
    const first = fakeService('first', async function* () {
      throw new Error('down');
    });
    const second = fakeService('second', () => [{ type: 'custom-text', label: 'x', items: [] }]);
    const third = fakeService('third', answerText('never'));
    h = await createHarness([first, second, third], { settings: { 'translation.defaultSet': defaultSetOf(first, second, third) } });
    await h.engine.translate(request('fb-1', { strategy: 'fallback' }));
    expect(h.world.calls.map((c) => c.refKey)).toEqual([refOf(first, first.capabilities[0]), refOf(second, second.capabilities[0])]);
    expect(h.eventsOf('translate:done', 'fb-1')).toHaveLength(1);
  });

  it('a fallback stage runs only when its references end as it asks', async () => {
    const primary = fakeService('primary', () => [{ type: 'custom-text', label: 'x', items: [] }]);
    const primaryRef = refOf(primary, primary.capabilities[0]);
    const backup = fakeService('backup', answerText('Ersatz'), { routing: { fallbackFor: { refs: [primaryRef], on: ['empty'] } } });
    const never = fakeService('never', answerText('nie'), { routing: { fallbackFor: { refs: [], on: ['empty'] } } });
    h = await createHarness([primary, backup, never], { settings: { 'translation.defaultSet': defaultSetOf(primary, backup, never) } });
    const answer = await h.engine.translate(request('fb-2'));
    expect(answer[refOf(backup, backup.capabilities[0])]).toEqual([{ type: 'text', text: 'Ersatz' }]);
    expect(h.world.calls.map((c) => c.refKey)).toEqual([primaryRef, refOf(backup, backup.capabilities[0])]);
    const init = h.eventsOf('translate:init')[0].payload as unknown as { sourceIds: string[] };
    expect(init.sourceIds).toEqual([primaryRef]);
  });

  it('skipping default routing without a list runs nothing: an empty init, then done', async () => {
    const service = fakeService('any', answerText('x'));
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSetOf(service) } });
    await h.engine.translate(request('none', { skipDefaultRouting: true }));
    expect(h.events.map((e) => e.event)).toEqual(['translate:init', 'translate:done']);
    expect(h.eventsOf('translate:init')[0].payload).toMatchObject({ sourceIds: [], skipUpdatePanel: true });
  });
});

describe('before the services run', () => {
  it('a panel gone by the check before the services ends the request: done, no service call, no stored text', async () => {
    const service = fakeService('late', answerText('Hallo'));
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSetOf(service) } });
    // Open at the first read of the window, gone at the next (the one beside the cache look-up).
    let reads = 0;
    Object.defineProperty(h.windowState, 'visible', { get: () => ++reads <= 1 });
    const answer = await h.engine.translate(request('gone', { skipShowTranslationWindow: false, openIntent: 'explicitOpen' }));
    expect(answer).toEqual({});
    expect(reads).toBeGreaterThanOrEqual(2);
    expect(logs.some((line) => line.includes('pre-pipeline-cancelled'))).toBe(true);
    expect(h.world.calls).toHaveLength(0);
    expect(h.eventsOf('translate:done', 'gone')).toHaveLength(1);
    expect(h.db.sql('SELECT COUNT(*) AS n FROM text_sources')).toEqual([{ n: 0 }]);
  });

  it('a text never stored reaches its service before any write; its row and result are stored after', async () => {
    const seen: unknown[] = [];
    const service = fakeService('fresh', () => {
      seen.push(h.db.sql('SELECT COUNT(*) AS n FROM text_sources')[0]);
      return [{ type: 'text', text: 'Hallo' }];
    });
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSetOf(service) } });
    await h.engine.translate(request('fresh-1'));
    expect(seen).toEqual([{ n: 0 }]);
    await waitFor(() => h.db.sql('SELECT id FROM processing_results').length === 1);
    expect(h.db.sql('SELECT text FROM text_sources')).toEqual([{ text: 'Hello world' }]);
  });
});

describe('one service inside the current stream', () => {
  it('answers from the stored row, and runs the service again with a forced refresh', async () => {
    const service = fakeService('single', answerText('Hallo'));
    const ref = refOf(service, service.capabilities[0]);
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSetOf(service) } });
    await h.engine.translate(request('single-1'));
    await waitFor(() => h.db.sql('SELECT id FROM processing_results').length === 1);
    const args = { providerRef: ref, text: 'Hello world', sourceLang: 'en', targetLang: 'de', correlationId: 'single-1' };
    await h.engine.translateProviderRef(args);
    expect(h.world.calls).toHaveLength(1);
    expect(h.eventsOf('translate:result', 'single-1').at(-1)?.payload).toMatchObject({ fromHistory: true, result: { text: 'Hallo' } });
    await h.engine.translateProviderRef({ ...args, forceRefresh: true });
    expect(h.world.calls).toHaveLength(2);
    expect(h.eventsOf('translate:status', 'single-1').at(-1)?.payload.status).toBe('done');
    expect(h.eventsOf('translate:done', 'single-1')).toHaveLength(1);
    expect(h.db.sql('SELECT COUNT(*) AS n FROM processing_results')).toEqual([{ n: 1 }]);
  });
});

describe('word lookup', () => {
  it('streams with a word-lookup init and stores the result as a lookup with its context', async () => {
    const service = fakeService('dict', () => [{ type: 'definitions', items: [{ pos: 'n.', meanings: ['Welt'] }] }]);
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSetOf(service) } });
    await h.engine.lookupWords({ words: ['world'], context: 'Hello world', sourceLang: 'en', targetLang: 'de', correlationId: 'word-1' });
    expect(h.eventsOf('translate:init')[0].payload).toMatchObject({ isWordLookup: true, text: 'world', streamRevision: 1 });
    expect(h.eventsOf('translate:done')).toHaveLength(1);
    await waitFor(() => h.db.sql('SELECT id FROM processing_results').length === 1);
    const [row] = h.db.sql(
      'SELECT r.operation, t.text AS context FROM processing_results r JOIN text_sources t ON t.id = r.context_source_id',
    );
    expect(row).toEqual({ operation: 'lookup', context: 'Hello world' });
  });
});

describe('engine commands', () => {
  it('answer through the bus from another window, and refuse arguments of the wrong type', async () => {
    const service = fakeService('bus', answerText('Hallo'));
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSetOf(service) } });
    await expect(h.translation.execute('translate.engine.translateText', { text: 'Hello', sourceLang: 'en', targetLang: 'de', returnResult: true })).resolves.toBe('Hallo');
    await expect(h.translation.execute('translate.engine.translateText', { text: 42, targetLang: 'de', returnResult: true })).rejects.toThrow(
      'translate.engine.translateText: text must be a string',
    );
    await expect(h.translation.execute('translate.engine.getStreamSnapshot', { correlationId: 'nothing' })).resolves.toBeNull();
  });
});
