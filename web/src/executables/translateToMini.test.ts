import { beforeEach, describe, expect, it, vi } from 'vitest';
import { BUILTIN_ACTIONS } from './builtinActions';
import { executableCatalog } from './registry';
import type { CatalogEntry } from './types';

const openPanelSession = vi.fn(async (_request: Record<string, unknown>) => ({ kind: 'cancelled' }));
vi.mock('./resultDisplay', () => ({ openPanelSession: (request: Record<string, unknown>) => openPanelSession(request) }));
vi.mock('../command-bus', () => ({
  commandBus: { execute: async () => ({ results: { [APERTIUM]: [{ type: 'text', text: 'Casa' }] } }) },
}));
vi.mock('./cursor', () => ({ readCursorInfo: async () => null, monitorBoundsOf: () => null }));

const APERTIUM = 'capability-ref:v1:service:extension%3Aofficial%2Fvelnor.apertium%23a:cap-1';
const GONE = 'capability-ref:v1:service:extension%3Aofficial%2Fgone%23b:cap-2';
vi.mock('../shell/store/settings-store', () => ({
  storeGet: (key: string) =>
    key === 'translation.defaultSet'
      ? { members: [{ capabilityInstanceRefKey: APERTIUM, enabled: true }, { capabilityInstanceRefKey: GONE, enabled: true }] }
      : undefined,
}));

beforeEach(() => {
  openPanelSession.mockClear();
  executableCatalog.upsert({ id: APERTIUM, label: 'Apertium', icon: 'Languages', searchText: 'apertium' } as CatalogEntry);
});

describe('translate to the mini panel', () => {
  it('names each switchable source after its service, keeping the bare id where none is known', async () => {
    await BUILTIN_ACTIONS['app:translation/translate-to-mini']({ text: 'house', params: {} });
    expect(openPanelSession).toHaveBeenCalledTimes(1);
    const plan = openPanelSession.mock.calls[0][0].rerunPlan as Record<string, unknown>;
    expect(plan.sourceIds).toEqual([APERTIUM, GONE]);
    expect(plan.switchableSources).toEqual([{ sourceId: APERTIUM, label: 'Apertium', icon: 'Languages' }, { sourceId: GONE }]);
  });

  it('gives the translation the name of the service that answered', async () => {
    await BUILTIN_ACTIONS['app:translation/translate-to-mini']({ text: 'house', params: {} });
    const producer = openPanelSession.mock.calls[0][0].producer as () => Promise<{ value: Record<string, unknown> }>;
    const { value } = await producer();
    expect(value).toMatchObject({ sourceId: APERTIUM, provider: 'Apertium', items: [{ type: 'text', text: 'Casa' }] });
  });
});
