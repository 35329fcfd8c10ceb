// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseCapabilityRefKey } from '../shell/instances/refs';
import { ExtensionWorld, capId, refOf, type FakeService } from './testing/extensionWorld';
import {
  drainTranslationDefaultSetWrites,
  getPendingTranslationDefaultSet,
  reorderDefaultSetByInstances,
  resolveLanguageDetector,
  resolveTranslationCapabilityTargets,
  type SettingsAccess,
} from './targets';

function settingsOf(entries: Record<string, unknown> = {}) {
  const values = new Map(Object.entries(entries));
  const writes: Array<[string, unknown]> = [];
  const access: SettingsAccess = {
    get: (key) => values.get(key),
    set: async (key, value) => {
      writes.push([key, value]);
      values.set(key, value);
    },
  };
  return { access, values, writes };
}

const svc = (id: string, extra: Partial<FakeService['capabilities'][number]> = {}): FakeService => ({
  instanceId: `${id}#1`,
  name: id,
  capabilities: [{ capabilityInstanceId: capId(id), behavior: () => [], ...extra }],
});

const member = (s: FakeService, extra: Record<string, unknown> = {}) => ({ capabilityInstanceRefKey: refOf(s, s.capabilities[0]), enabled: true, ...extra });
const setOf = (...members: unknown[]) => ({ capability: 'translation', strategy: 'parallel', members });

function sources(services: FakeService[], settings: SettingsAccess) {
  return { settings, capabilityInstanceIndex: new ExtensionWorld(services).index, listWorkflowCapabilityProviders: async () => [] };
}

describe('translation targets', () => {
  it('selects in order and says why the others are skipped', async () => {
    const a = svc('a');
    const b = svc('b', { configReady: false });
    const c = svc('c');
    const d = svc('d', { capability: 'language-detection' });
    const { access } = settingsOf({
      'translation.defaultSet': setOf(member(a), member(b), member(c, { enabled: false }), member(d), member(svc('gone')), member(svc('lazy'), { displayMode: 'collapsed-lazy' })),
    });
    const lazy = svc('lazy');
    const answer = await resolveTranslationCapabilityTargets(sources([a, b, c, d, lazy], access), { persistMaterializedSet: false });
    expect(answer.capabilityInstanceRefKeys).toEqual([refOf(a, a.capabilities[0])]);
    expect(answer.skipped.map((s) => s.reason)).toEqual(['missing-config', 'disabled', 'input-mismatch', 'missing-provider', 'collapsed-lazy']);
    const explicit = await resolveTranslationCapabilityTargets(sources([a, c, lazy], access), {
      capabilityInstanceRefKeys: [refOf(c, c.capabilities[0]), refOf(lazy, lazy.capabilities[0])],
      persistMaterializedSet: false,
    });
    expect(explicit.capabilityInstanceRefKeys).toEqual([refOf(c, c.capabilities[0]), refOf(lazy, lazy.capabilities[0])]);
  });

  it('rebuilds a set whose members were all uninstalled and writes it back; an empty set stays empty', async () => {
    const a = svc('a');
    const stale = settingsOf({ 'translation.defaultSet': setOf(member(svc('gone'))) });
    const rebuilt = await resolveTranslationCapabilityTargets(sources([a], stale.access));
    expect(rebuilt.capabilityInstanceRefKeys).toEqual([refOf(a, a.capabilities[0])]);
    expect(stale.writes[0][1]).toEqual(setOf({ capabilityInstanceRefKey: refOf(a, a.capabilities[0]), enabled: true, displayMode: 'expanded' }));
    const empty = settingsOf();
    const none = await resolveTranslationCapabilityTargets(sources([a], empty.access));
    expect(none).toMatchObject({ capabilityInstanceRefKeys: [], skipped: [] });
  });

  it('the default detector is "none"; two quick reorders build on each other and reach the store in order', async () => {
    const { access, writes } = settingsOf();
    expect(resolveLanguageDetector({ settings: access, capabilityInstanceIndex: { all: [] } }, { persist: false }).engineId).toBe('none');
    const [a, b, c] = [svc('a'), svc('b'), svc('c')];
    const base = setOf(member(a), member(b), member(c));
    reorderDefaultSetByInstances(access, ['c#1', 'a#1'], base as never);
    const second = reorderDefaultSetByInstances(access, ['b#1', 'c#1']);
    expect(getPendingTranslationDefaultSet()).toBe(second.next);
    await drainTranslationDefaultSetWrites();
    const order = (value: unknown) => (value as { members: Array<{ capabilityInstanceRefKey: string }> }).members.map((m) => parseCapabilityRefKey(m.capabilityInstanceRefKey)?.ownerId);
    expect(writes.map(([, value]) => order(value))).toEqual([
      ['c#1', 'b#1', 'a#1'],
      ['b#1', 'c#1', 'a#1'],
    ]);
    expect(getPendingTranslationDefaultSet()).toBeNull();
  });
});
