// Wiring of the panel store to the translation stream events, the extension
// activation events and the two language settings.
import { createEntry, sanitizeFailure } from '../../translation-engine/resultItems';
import { STREAM_EVENTS, type StreamSnapshot } from '../../translation-engine/types';
import type { TranslationStoreDeps } from './deps';
import { createResultBatcher } from './result-batcher';
import { createSharedSnapshotPull } from './snapshot-pull';
import { applySnapshot, applyStreamEvent, type TranslationStore } from './translationStore';

/** Records stream events for debugging; off unless a developer switches it on. */
export const streamDebugRecorder = {
  enabled: false,
  events: [] as Array<{ event: string; payload: unknown; at: number }>,
  record(event: string, payload: unknown): void {
    if (this.enabled) this.events.push({ event, payload, at: Date.now() });
  },
};

/** One snapshot fetch per correlation id at a time; a request meanwhile only raises the revision it must reach. */
export function createSnapshotFetcher(store: TranslationStore, deps: Pick<TranslationStoreDeps, 'bus'>) {
  const pull = createSharedSnapshotPull<StreamSnapshot>({
    fetch: async (correlationId) => (await deps.bus.execute('translate.engine.getStreamSnapshot', { correlationId })) as StreamSnapshot | null,
    apply: (_id, snapshot) => {
      const next = applySnapshot(store.getState(), snapshot);
      if (next) store.setState(next);
    },
    onError: (error) => console.warn('[translate.engine.getStreamSnapshot]', error),
  });
  return function fetchSnapshot(correlationId: string, revision: number): void {
    void pull(correlationId, revision);
  };
}

const SETTING_KEYS = ['translation.sourceLang', 'translation.defaultTargetLang'] as const;

let teardown: (() => void) | null = null;

/** Subscribes the store; removes the previous wiring first. Answers the unsubscribe function. */
export async function setupTranslationEvents(store: TranslationStore, deps: TranslationStoreDeps): Promise<() => void> {
  teardown?.();
  const unlisten: Array<() => void> = [];
  let active = true;
  const stop = () => {
    active = false;
    for (const fn of unlisten.splice(0)) fn();
    if (teardown === stop) teardown = null;
  };
  teardown = stop;
  const fetchSnapshot = createSnapshotFetcher(store, deps);

  const syncLanguages = () => {
    const raw = deps.settings.get('translation.sourceLang');
    const source = typeof raw === 'string' && raw !== '' ? raw : null;
    const targetRaw = deps.settings.get('translation.defaultTargetLang');
    const target = typeof targetRaw === 'string' && targetRaw !== '' ? targetRaw : 'en';
    const state = store.getState();
    if (state.sourceLang === source && state.targetLang === target) return;
    store.setState({ sourceLang: source, targetLang: target, ...(source !== null ? { detectedLang: null, detectedBy: null } : {}) });
  };
  for (const key of SETTING_KEYS) unlisten.push(deps.settings.subscribe(key, syncLanguages));
  // The store is made when the page's modules load, before the settings are
  // read: without this, a panel that nobody has touched yet (one the
  // clipboard monitor fills) translates into the default language.
  syncLanguages();

  type StreamPayload = { correlationId: string; streamRevision?: number };
  const results = createResultBatcher<StreamPayload>({
    apply: (payload) => {
      if (active) applyStreamEvent(store, STREAM_EVENTS.result, payload, fetchSnapshot);
    },
  });
  unlisten.push(() => results.cancel());
  const subscriptions = Object.values(STREAM_EVENTS).map((event) =>
    deps.listen<StreamPayload>(event, ({ payload }) => {
      streamDebugRecorder.record(event, payload);
      if (!active) return;
      if (event === STREAM_EVENTS.result) return results.push(payload);
      results.flush();
      applyStreamEvent(store, event, payload, fetchSnapshot);
    }),
  );

  /** Stops waiting for an instance; answers the references it waited with (the instance id when none), or null. */
  const takeActivation = (instanceId: string): string[] | null => {
    const state = store.getState();
    if (!state.pendingActivationIds.has(instanceId)) return null;
    const refs = state.pendingActivationCapabilityRefKeys[instanceId];
    const ids = new Set(state.pendingActivationIds);
    ids.delete(instanceId);
    const rest = { ...state.pendingActivationCapabilityRefKeys };
    delete rest[instanceId];
    store.setState({ pendingActivationIds: ids, pendingActivationCapabilityRefKeys: rest });
    return refs?.length ? refs : [instanceId];
  };

  subscriptions.push(
    deps.listen<{ instanceId: string }>('extension:instance-ready', ({ payload }) => {
      if (!active) return;
      results.flush();
      const refs = takeActivation(payload.instanceId);
      const state = store.getState();
      if (!refs || !state.correlationId || state.activeWords.length > 0) return;
      for (const ref of refs) state.requestCapabilityInstanceRef(ref);
    }),
    deps.listen<{ instanceId: string; error?: { message?: string } }>('extension:instance-error', ({ payload }) => {
      if (!active) return;
      results.flush();
      const refs = takeActivation(payload.instanceId);
      if (!refs) return;
      const sources = { ...store.getState().sources };
      const failure = sanitizeFailure({ message: payload.error?.message || 'translation.error.unknown' });
      for (const ref of refs) sources[ref] = createEntry('error', { failure });
      store.setState({ sources });
    }),
  );

  for (const fn of await Promise.all(subscriptions)) {
    if (active) unlisten.push(fn);
    else fn();
  }
  const following = store.getState().correlationId;
  if (active && following) fetchSnapshot(following, store.getState().translationStreamRevision + 1);
  return stop;
}
