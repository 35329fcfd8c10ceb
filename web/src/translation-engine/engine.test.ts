// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerText, capId, createHarness, refOf, streamTexts, untilAborted, waitFor, type FakeService, type Harness } from './testing/engineHarness';

const svc = (id: string, behavior: FakeService['capabilities'][number]['behavior'], extra: Partial<FakeService['capabilities'][number]> = {}): FakeService => ({
  instanceId: `${id}#1`,
  name: id,
  values: { model: 'm1' },
  capabilities: [{ capabilityInstanceId: capId(id), behavior, ...extra }],
});

const defaultSet = (...services: FakeService[]) => ({
  capability: 'translation',
  strategy: 'parallel',
  members: services.map((s) => ({ capabilityInstanceRefKey: refOf(s, s.capabilities[0]), enabled: true, displayMode: 'expanded' })),
});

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
    const slow = svc('slow', untilAborted(seen, 'partial'));
    const second = svc('fast', answerText('Hallo'));
    h = await createHarness([slow, second], { settings: { 'translation.defaultSet': defaultSet(slow) } });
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
    const service = svc('slow', untilAborted(seen, 'parked text'));
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSet(service) } });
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
    const service = svc('burst', function* () {
      yield { type: 'text', text: 'a' };
      yield { type: 'phonetics', items: [{ text: '/a/' }] };
      yield { type: 'notification', level: 'info', message: 'note' };
    });
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSet(service) } });
    await h.engine.translate(request('stream-1'));
    await waitFor(() => h.eventsOf('translate:done').length === 1);
    const sequence = h.events.filter((e) => e.event === 'translate:result' || e.event === 'translate:status').map((e) => (e.event === 'translate:status' ? `status:${e.payload.status}` : (e.payload.result as { type: string }).type));
    expect(sequence).toEqual(['status:loading', 'text', 'phonetics', 'notification', 'status:done']);
    const revisions = h.events.map((e) => e.payload.streamRevision as number);
    expect(revisions).toEqual([...revisions].sort((a, b) => a - b));
    expect(revisions[0]).toBeGreaterThanOrEqual(2);
  });

  it('two text items of one source in one interval give one result event, the later one', async () => {
    const service = svc('twice', function* () {
      yield { type: 'markdown', content: 'first' };
      yield { type: 'markdown', content: 'second' };
    });
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSet(service) } });
    await h.engine.translate(request('stream-2'));
    const results = h.eventsOf('translate:result');
    expect(results.map((e) => (e.payload.result as { content: string }).content)).toEqual(['second']);
  });
});

describe('stage pipeline through the engine', () => {
  it('a stage throwing after usable text keeps it with a warning and emits no error', async () => {
    const service = svc('flaky', async function* () {
      yield { type: 'text', text: 'Hallo' };
      throw new Error('connection reset');
    });
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSet(service) } });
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
    const service = svc('langs', answerText('ok'), { languages });
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSet(service) } });
    await h.engine.translate(request(`lang-${source}`, { sourceLang: source, targetLang: source === 'pt-BR' ? 'pt' : 'zh-Hans' }));
    const init = h.eventsOf('translate:init')[0].payload as unknown as { filtered: Array<{ reason: string }>; sourceIds: string[] };
    expect(h.world.calls.length).toBe(runs ? 1 : 0);
    expect(init.filtered.map((f) => f.reason)).toEqual(runs ? [] : ['language']);
  });
});

describe('secrets in service errors', () => {
  it('leave no key in the error event, the log or the stored failure', async () => {
    const service = svc('leaky', async function* () {
      throw new Error('GET https://api.example.test/t?api_key=abc123 failed');
    });
    h = await createHarness([service], { settings: { 'translation.defaultSet': defaultSet(service) } });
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
