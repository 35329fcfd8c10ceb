// @vitest-environment node
// The panel store in the translation window following the real engine in the
// main window, over the command bus and the multi-window host double.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { capId, createHarness, refOf, waitFor, type FakeService, type Harness } from '../../translation-engine/testing/engineHarness';
import type { TranslationStoreDeps } from './deps';
import { setupTranslationEvents } from './events';
import { createTranslationStore, type TranslationStore } from './translationStore';

let h: Harness;
let store: TranslationStore;
let stop: () => void = () => {};
let fetches = 0;

function storeDeps(drop: (event: string, payload: { streamRevision?: number }) => boolean): TranslationStoreDeps {
  return {
    bus: {
      execute: (id, args) => {
        if (id === 'translate.engine.getStreamSnapshot') fetches += 1;
        return h.translation.execute(id, args);
      },
    },
    listen: (event, handler) =>
      h.windows.transport('translation').listen(event, (e) => {
        if (!drop(event, e.payload as { streamRevision?: number })) handler(e as never);
      }),
    settings: { get: () => undefined, set: async () => {}, subscribe: () => () => {} },
    notifyError: () => {},
    text: (key) => key,
    newId: () => crypto.randomUUID(),
    drainDefaultSetWrites: async () => {},
    resolveTargets: async () => ({ capabilityInstanceRefKeys: [], providerRefs: [], selectedProviders: [], skipped: [] }),
  };
}

/** The engine with `svc` as the only member of the default set, and the store following it; answers its capability's reference. */
async function followSingle(svc: FakeService, drop: Parameters<typeof storeDeps>[0] = () => false): Promise<string> {
  const ref = refOf(svc, svc.capabilities[0]);
  h = await createHarness([svc], {
    settings: { 'translation.defaultSet': { capability: 'translation', strategy: 'parallel', members: [{ capabilityInstanceRefKey: ref, enabled: true }] } },
  });
  const deps = storeDeps(drop);
  store = createTranslationStore(deps);
  stop = await setupTranslationEvents(store, deps);
  return ref;
}

/** Streams three growing markdown items, a pause between them so each one is its own event. */
const slowMarkdown = (): FakeService['capabilities'][number]['behavior'] =>
  async function* () {
    for (const content of ['one', 'one two', 'one two three']) {
      yield { type: 'markdown', content };
      await new Promise((r) => setTimeout(r, 150));
    }
  };

beforeEach(() => {
  fetches = 0;
  for (const level of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  stop();
  h?.dispose();
  vi.restoreAllMocks();
});

describe('panel store following the engine', () => {
  it('a lost result makes it fetch the snapshot once and end equal to the engine', async () => {
    const svc: FakeService = { instanceId: 'md#1', name: 'md', capabilities: [{ capabilityInstanceId: capId('md'), behavior: slowMarkdown() }] };
    let dropped: number | null = null;
    const ref = await followSingle(svc, (event, payload) => {
      if (event !== 'translate:result' || dropped !== null || !(payload.streamRevision && payload.streamRevision > 4)) return false;
      dropped = payload.streamRevision;
      return true;
    });
    await h.engine.translate({ text: 'one two three', sourceLang: 'en', targetLang: 'de', correlationId: 'lost-one', skipShowTranslationWindow: false });
    await waitFor(() => !store.getState().isTranslating && store.getState().translationStreamRevision === h.engine.getStreamSnapshot('lost-one')?.revision);
    expect(dropped).not.toBeNull();
    expect(fetches).toBe(1);
    expect(store.getState().sources).toEqual(h.engine.getStreamSnapshot('lost-one')?.sources);
    expect(store.getState().sources[ref].results).toEqual([{ type: 'markdown', content: 'one two three' }]);
  });

  it('re-runs a service skipped as not active when its instance becomes ready, without a new init', async () => {
    const svc: FakeService = {
      instanceId: 'late#1',
      name: 'late',
      host: 'missing',
      capabilities: [{ capabilityInstanceId: capId('late'), behavior: () => [{ type: 'text', text: 'Endlich' }] }],
    };
    const ref = await followSingle(svc);
    store.getState().setInput('finally');
    store.getState().requestTranslate();
    await waitFor(() => store.getState().pendingActivationIds.has('late#1') && !store.getState().isTranslating);
    expect(store.getState().sources[ref]).toMatchObject({ status: 'loading' });
    svc.host = 'active';
    h.windows.hostEmit('extension:instance-ready', { instanceId: 'late#1' }, 'translation');
    await waitFor(() => store.getState().sources[ref]?.status === 'done');
    expect(store.getState().sources[ref].results).toEqual([{ type: 'text', text: 'Endlich' }]);
    expect(h.eventsOf('translate:init')).toHaveLength(1);
    expect(store.getState().pendingActivationIds.size).toBe(0);
  });

  it('runs a service whose instance failed to start: a failing restart ends its card with the error, Retry brings the answer', async () => {
    let starts = 0;
    const svc: FakeService = {
      instanceId: 'flaky#1',
      name: 'flaky',
      host: 'failed',
      capabilities: [
        {
          capabilityInstanceId: capId('flaky'),
          behavior: () => {
            starts += 1;
            if (starts === 1) throw new Error('Extension flaky#1 did not start in time');
            return [{ type: 'text', text: 'Por fin' }];
          },
        },
      ],
    };
    const ref = await followSingle(svc);
    store.getState().setInput('at last');
    store.getState().requestTranslate();
    await waitFor(() => !store.getState().isTranslating && store.getState().sources[ref]?.status === 'error');
    expect(store.getState().sources[ref].failure?.message).toContain('did not start in time');
    expect(store.getState().pendingActivationIds.size).toBe(0);
    store.getState().requestCapabilityInstanceRef(ref, { forceRefresh: true });
    await waitFor(() => store.getState().sources[ref]?.status === 'done');
    expect(store.getState().sources[ref].results).toEqual([{ type: 'text', text: 'Por fin' }]);
  });

  it('runs a service whose instance is still starting in the same run, without waiting for its ready event', async () => {
    const svc: FakeService = {
      instanceId: 'slow#1',
      name: 'slow',
      host: 'starting',
      capabilities: [{ capabilityInstanceId: capId('slow'), behavior: () => [{ type: 'text', text: 'Ya está' }] }],
    };
    const ref = await followSingle(svc);
    store.getState().setInput('ready now');
    store.getState().requestTranslate();
    await waitFor(() => !store.getState().isTranslating && store.getState().sources[ref]?.status === 'done');
    expect(store.getState().sources[ref].results).toEqual([{ type: 'text', text: 'Ya está' }]);
    expect(store.getState().pendingActivationIds.size).toBe(0);
  });
});
