import { describe, expect, it, vi } from 'vitest';

import { buildCapabilityRefKey } from '../shell/instances/refs';
import { sampleManifest } from './__fixtures__/manifests';
import { CapabilityInstanceIndex, presetSiteIcon, type IndexSources } from './capabilityIndex';
import { parseManifest } from './manifest';

const parsed = parseManifest(
  sampleManifest({
    preferences: [
      { key: 'apiKey', type: 'password', title: 'API key', secret: true, required: true },
      { key: 'model', type: 'text', title: 'Model', default: 'base' },
    ],
  }),
);
if (!parsed.ok) throw new Error(parsed.error);
const manifest = parsed.manifest;
const EXT = 'extension:community/sample.translate';
const CAP = 'cap-01hzy7g6q3r4s5t6v7w8x9y0za';
const instanceId = `${EXT}#a`;
const refKey = buildCapabilityRefKey('service', instanceId, CAP);

function sources(overrides: Partial<IndexSources> = {}, credentialKeys: string[] = ['apiKey']): IndexSources {
  return {
    instances: [{ instanceId, extensionId: EXT, name: 'My translate', values: { model: 'x' } }],
    capabilities: [{ capabilityInstanceRefKey: refKey, capabilityInstanceId: CAP, instanceId, capabilityId: 'translate', values: { formality: 'less' } }],
    manifestOf: (id) => (id === EXT ? manifest : null),
    credentialKeysOf: () => new Set(credentialKeys),
    ...overrides,
  };
}

describe('capability instance index', () => {
  it('projects an entry with display model, limits and config readiness', () => {
    const index = new CapabilityInstanceIndex();
    index.rebuild(sources());
    expect(index.getEntry(refKey)).toMatchObject({
      capability: 'translation',
      ownerType: 'service',
      ownerId: instanceId,
      capabilityId: 'translate',
      capabilityDisplayModel: { serviceDisplayName: 'My translate', capabilityDisplayName: 'translate', qualifiedCapabilityDisplayName: 'My translate · translate' },
      configReady: true,
      enabled: true,
      usageLimits: [{ id: 'daily', window: 'day', mode: 'bucket', max: 100 }],
      conditions: { textLength: { max: 5000 } },
      languages: [{ source: 'en', target: 'es' }],
    });
    expect(index.getExecutionTarget(refKey)?.capabilityConfig).toEqual({ formality: 'less' });
  });

  it('is not ready without a required secret and is disabled with its instance', () => {
    const index = new CapabilityInstanceIndex();
    index.rebuild(sources({ instances: [{ instanceId, extensionId: EXT, enabled: false }] }, []));
    expect(index.getEntry(refKey)).toMatchObject({ configReady: false, enabled: false, disabledReason: 'instance-disabled' });
    expect(index.listEntries({ configReady: true })).toEqual([]);
  });

  it('is disabled while its extension is turned off, whatever its instance says, and back when it is on again', () => {
    const index = new CapabilityInstanceIndex();
    const off = new Set([EXT]);
    const withInstance = (enabled: boolean) => sources({ isExtensionDisabled: (id) => off.has(id), instances: [{ instanceId, extensionId: EXT, enabled }] });
    index.rebuild(withInstance(false));
    expect(index.getEntry(refKey)).toMatchObject({ enabled: false, disabledReason: 'extension-disabled' });
    index.rebuild(withInstance(true));
    expect(index.getEntry(refKey)).toMatchObject({ enabled: false, disabledReason: 'extension-disabled' });
    const revision = index.projectionRevision;
    off.clear();
    expect(index.rebuild(withInstance(true))).toBe(true);
    expect(index.getEntry(refKey)).toMatchObject({ enabled: true, disabledReason: null });
    expect(index.projectionRevision).toBeGreaterThan(revision);
  });

  it('moves its revision and fingerprint only when the projection changes', () => {
    const index = new CapabilityInstanceIndex();
    const listener = vi.fn();
    index.subscribe(listener);
    expect(index.rebuild(sources())).toBe(true);
    const first = { revision: index.projectionRevision, fingerprint: index.projectionFingerprint };
    expect(index.rebuild(sources())).toBe(false);
    expect(index.projectionRevision).toBe(first.revision);
    index.rebuild(sources({ instances: [{ instanceId, extensionId: EXT, name: 'Renamed' }] }));
    expect(index.projectionRevision).toBe(first.revision + 1);
    expect(index.projectionFingerprint).not.toBe(first.fingerprint);
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it('takes a newer snapshot in a window without the extension host', () => {
    const host = new CapabilityInstanceIndex();
    host.rebuild(sources());
    const mirror = new CapabilityInstanceIndex();
    expect(mirror.applySnapshot(host.snapshot())).toBe(true);
    expect(mirror.getEntry(refKey)?.capabilityId).toBe('translate');
    expect(mirror.applySnapshot(host.snapshot())).toBe(false);
    expect(mirror.getExecutionTarget(refKey)).toBeUndefined();
  });

  it('skips records of unknown instances or uninstalled extensions', () => {
    const index = new CapabilityInstanceIndex();
    index.rebuild(sources({ manifestOf: () => null }));
    expect(index.all).toEqual([]);
  });
});

describe('web search preset icons', () => {
  it.each([
    ['https://www.bing.com/search?q={{query}}', 'https%3A%2F%2Fwww.bing.com'],
    ['https://{lang}.wikipedia.org/w/index.php?search={{query}}', 'https%3A%2F%2F_.wikipedia.org'],
  ])('%s shows the favicon of its site', (url, encodedOrigin) => {
    const icon = presetSiteIcon({ kind: 'web-search' }, { values: { url } });
    expect(icon).toContain('/faviconV2?');
    expect(icon).toContain(`url=${encodedOrigin}&size=32`);
  });

  it('leaves other capabilities and unreadable addresses to the extension icon', () => {
    expect(presetSiteIcon({ kind: 'translation' }, { values: { url: 'https://x.test/{{query}}' } })).toBeNull();
    expect(presetSiteIcon({ kind: 'web-search' }, { values: { url: '{{query}}' } })).toBeNull();
    expect(presetSiteIcon({ kind: 'web-search' }, undefined)).toBeNull();
  });
});
