// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HistoryNotifier } from './cache';
import { createHarness, defaultSetOf, fakeService, refOf, waitFor, type Harness } from './testing/engineHarness';



let h: Harness;
let cid = 0;
const translate = (text: string, extra: Record<string, unknown> = {}) =>
  h.engine.translate({ text, sourceLang: 'en', targetLang: 'de', correlationId: `cache-${++cid}`, skipShowTranslationWindow: true, ...extra });
const rows = () => h.db.sql('SELECT id, source_id, config_hash, outcome FROM processing_results ORDER BY created_at');

beforeEach(() => {
  for (const level of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  h?.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('result cache on the client database', () => {
  it('shares one text source across blanks, answers a repeat from the row and stores a changed configuration anew', async () => {
    const svc = fakeService('deep', () => [{ type: 'text', text: 'Hallo Welt' }]);
    h = await createHarness([svc], { settings: { 'translation.defaultSet': defaultSetOf(svc) } });
    const ref = refOf(svc, svc.capabilities[0]);
    await translate('Hello  world');
    await waitFor(() => rows().length === 1);
    expect(rows()[0].config_hash).toBeTruthy();

    await translate(' Hello world');
    expect(h.db.sql('SELECT COUNT(*) AS n FROM text_sources')).toEqual([{ n: 1 }]);
    expect(h.world.calls).toHaveLength(1);
    const snapshot = h.engine.getStreamSnapshot(`cache-${cid}`);
    expect(snapshot?.cacheHitIds).toEqual([ref]);
    expect(snapshot?.sources?.[ref]).toMatchObject({ status: 'done', fromHistory: true, results: [{ type: 'text', text: 'Hallo Welt' }] });
    expect(h.eventsOf('translate:result', `cache-${cid}`).map((e) => e.payload.fromHistory)).toEqual([true]);

    svc.values = { model: 'm2' };
    await translate('Hello world');
    expect(h.world.calls).toHaveLength(2);
    await waitFor(() => rows().length === 2);
  });

  it('stores an error without hash and never answers from it', async () => {
    const svc = fakeService('broken', async function* () {
      throw new Error('service down');
    });
    h = await createHarness([svc], { settings: { 'translation.defaultSet': defaultSetOf(svc) } });
    await translate('Hello');
    await waitFor(() => rows().length === 1);
    await translate('Hello');
    expect(h.world.calls).toHaveLength(2);
    await waitFor(() => h.eventsOf('translate:done').length === 2);
    expect(rows()).toEqual([expect.objectContaining({ config_hash: null, outcome: 'error' })]);
  });

  it('a capability with retention "none" is neither looked up nor stored', async () => {
    const svc = fakeService('private', () => [{ type: 'text', text: 'x' }], { historyRetention: 'none' });
    h = await createHarness([svc], { settings: { 'translation.defaultSet': defaultSetOf(svc) } });
    const before = h.db.calls.length;
    await translate('Secret text');
    await translate('Secret text');
    await new Promise((r) => setTimeout(r, 100));
    expect(h.world.calls).toHaveLength(2);
    expect(h.db.sql('SELECT COUNT(*) AS n FROM processing_results')).toEqual([{ n: 0 }]);
    expect(h.db.calls.slice(before).some((c) => JSON.stringify(c.args).includes('processing_results'))).toBe(false);
  });

  it('ten sources finishing within 50 ms send one history notice', async () => {
    const services = Array.from({ length: 10 }, (_, i) => fakeService(`svc${i}`, () => [{ type: 'text', text: `t${i}` }]));
    h = await createHarness(services, { settings: { 'translation.defaultSet': defaultSetOf(...services) } });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    await translate('Ten at once');
    // Real time passes here, fake time does not: the ten stores land inside one 50 ms window.
    for (let i = 0; i < 10_000 && rows().length < 10; i++) await new Promise((r) => setImmediate(r));
    expect(rows()).toHaveLength(10);
    const notices = () => h.busCalls.filter((c) => c.id === 'history.notifyAdded');
    expect(notices()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(60);
    expect(notices()).toHaveLength(1);
    expect(notices()[0].args).toEqual({ id: rows()[0].source_id });
  });
});

describe('history notice', () => {
  it('sends the newest id once per 50 ms and logs a failure', async () => {
    vi.useFakeTimers();
    const execute = vi.fn().mockRejectedValueOnce(new Error('no history page'));
    const notifier = new HistoryNotifier({ execute });
    notifier.notify('a');
    notifier.notify('b');
    await vi.advanceTimersByTimeAsync(50);
    expect(execute.mock.calls).toEqual([['history.notifyAdded', { id: 'b' }]]);
    expect(console.warn).toHaveBeenCalledWith('[engine] history.notifyAdded failed:', expect.any(Error));
  });
});
