// A real translation panel store for the panel's tests, with in-memory
// settings and a recording bus in place of the engine.
import type { TranslationStoreDeps } from '../store';
import { createTranslationStore } from '../store/translationStore';

export function panelStoreHarness(answer: (id: string, args: Record<string, unknown>) => unknown = () => null) {
  const calls: Array<{ id: string; args: Record<string, unknown> }> = [];
  const settings = new Map<string, unknown>([['translation.defaultTargetLang', 'en']]);
  let ids = 0;
  const deps: TranslationStoreDeps = {
    bus: {
      execute: async (id, args) => {
        calls.push({ id, args: (args ?? {}) as Record<string, unknown> });
        return answer(id, (args ?? {}) as Record<string, unknown>);
      },
    },
    listen: async () => () => {},
    settings: { get: (key) => settings.get(key), set: async (key, value) => void settings.set(key, value), subscribe: () => () => {} },
    notifyError: () => {},
    text: (key) => key,
    newId: () => `cid-${++ids}`,
    drainDefaultSetWrites: async () => {},
    resolveTargets: async () => ({ capabilityInstanceRefKeys: [], providerRefs: [], selectedProviders: [], skipped: [] }),
  };
  const store = createTranslationStore(deps);
  const sent = (id: string) => calls.filter((call) => call.id === id).map((call) => call.args);
  return { store, calls, sent, settings };
}
