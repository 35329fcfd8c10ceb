import { describe, expect, it, vi } from 'vitest';

import { buildCapabilityRefKey } from '../shell/instances/refs';
import { sampleManifest } from './__fixtures__/manifests';
import { CapabilityInstanceIndex } from './capabilityIndex';
import { createExtensionCommandProviders, type ExtensionCommandDeps } from './commands';
import { parseManifest } from './manifest';

const EXT = 'extension:community/sample.translate';
const INSTANCE = `${EXT}#a`;
const REF = buildCapabilityRefKey('service', INSTANCE, 'cap-01hzy7g6q3r4s5t6v7w8x9y0za');
const SECRET = 'sk-live-very-secret';

function deps(overrides: Partial<ExtensionCommandDeps> = {}): ExtensionCommandDeps {
  const parsed = parseManifest(sampleManifest());
  if (!parsed.ok) throw new Error(parsed.error);
  const index = new CapabilityInstanceIndex();
  const instance = { instanceId: INSTANCE, extensionId: EXT, name: 'Mine', values: { model: 'private-model', apiKey: SECRET } };
  index.rebuild({
    instances: [instance],
    capabilities: [{ capabilityInstanceRefKey: REF, capabilityInstanceId: 'cap-01hzy7g6q3r4s5t6v7w8x9y0za', instanceId: INSTANCE, capabilityId: 'translate', values: { formality: 'hidden-value' } }],
    manifestOf: () => parsed.manifest,
    credentialKeysOf: () => new Set(['apiKey']),
  });
  return {
    syncInstances: vi.fn(),
    setCapabilityInstanceEnabled: vi.fn(),
    startAllUpdateChecks: () => ({ taskId: 't1', status: 'queued', scope: 'all' }),
    startSingleUpdateCheck: () => ({ taskId: 't2', status: 'queued', scope: 'single' }),
    updateCheckStatus: () => null,
    capabilityIdOf: (ref) => index.getEntry(ref)?.capabilityId ?? null,
    run: vi.fn(async () => ({ type: 'text', value: 'ok' })),
    stream: async function* () {
      yield 'a';
      yield 'b';
    },
    cancel: vi.fn(),
    emit: vi.fn(async () => undefined),
    snapshot: () => ({ index: index.snapshot(), descriptors: [], instances: [instance], activeInstanceIds: [INSTANCE] }),
    credentialKeys: () => ({ [INSTANCE]: ['apiKey'], 'extension:official/other#1': ['token'] }),
    listInstalled: () => [],
    createInstance: vi.fn(),
    removeInstance: vi.fn(async () => undefined),
    removeCapabilityInstance: vi.fn(),
    debugConfigHash: vi.fn(async () => ({ configHash: '' })),
    memoryUsage: async () => ({}),
    runtimeStatus: () => null,
    runtimeExtensions: () => [],
    ...overrides,
  };
}

describe('extension commands', () => {
  it('answers a snapshot that holds no stored value or credential', async () => {
    const providers = createExtensionCommandProviders(deps());
    const snapshot = (await providers['extensionRuntime.getSnapshot'].handler({})) as Record<string, unknown>;
    const text = JSON.stringify(snapshot);
    for (const hidden of [SECRET, 'private-model', 'hidden-value']) expect(text).not.toContain(hidden);
    expect(snapshot).toMatchObject({ activeInstances: [INSTANCE], instances: [{ instanceId: INSTANCE, name: 'Mine', enabled: true }] });
    expect((snapshot.capabilityInstanceSnapshots as unknown[]).length).toBe(1);
  });

  it('runs a capability by reference key and streams chunks to the named event', async () => {
    const d = deps();
    const providers = createExtensionCommandProviders(d);
    await providers['extensionRuntime.runCapabilityInstance'].handler({ refKey: REF, context: { input: 'hola', targetLang: 'en' } });
    expect(d.run).toHaveBeenCalledWith({ refKey: REF, capabilityId: 'translate', input: 'hola', context: { input: 'hola', targetLang: 'en' } });
    await providers['extensionRuntime.streamCapabilityInstance'].handler({ refKey: REF, context: {}, streamId: 's1', streamEvent: 'ev' });
    expect(vi.mocked(d.emit).mock.calls).toEqual([
      ['ev', { streamId: 's1', type: 'chunk', data: 'a' }],
      ['ev', { streamId: 's1', type: 'chunk', data: 'b' }],
      ['ev', { streamId: 's1', type: 'done' }],
    ]);
    expect(() => providers['extensionRuntime.runCapabilityInstance'].handler({ refKey: 'nope' })).toThrow('Capability instance not found: nope');
  });

  it('reports stream failures as error events and update tasks as backend tasks', async () => {
    const d = deps({
      stream: async function* () {
        throw new Error('quota');
      },
    });
    const providers = createExtensionCommandProviders(d);
    await providers['extensionRuntime.streamCapabilityInstance'].handler({ refKey: REF, streamId: 's', streamEvent: 'ev' });
    expect(d.emit).toHaveBeenCalledWith('ev', { streamId: 's', type: 'error', error: 'quota' });
    expect(providers['extension.checkUpdates'].handler({})).toEqual({ backendKind: 'extensionUpdateTask', backendId: 't1', status: 'queued', scope: 'all' });
    expect(providers['extension.capabilityInstance.setEnabled'].meta).toMatchObject({ scope: 'main', sensitive: true });
    expect(providers['extension.syncInstances'].meta.scope).toBe('broadcast');
  });

  it('checks the arguments of the registrations that refuse unknown keys', async () => {
    const d = deps();
    const providers = createExtensionCommandProviders(d);
    expect(() => providers['extension.debugConfigHash'].handler({ instanceId: INSTANCE, extra: 1 })).toThrow(
      'extension.debugConfigHash received unsupported parameter: extra',
    );
    expect(() => providers['extension.capabilityInstance.remove'].handler({ refKey: 'bad' })).toThrow('extension.capabilityInstance.remove requires refKey');
    providers['extension.capabilityInstance.remove'].handler({ refKey: REF, allowEmptyCapabilityInstances: true });
    expect(d.removeCapabilityInstance).toHaveBeenCalledWith(REF, true);
    expect(providers['credentialStore.list'].handler({ extensionIdPrefix: 'extension:official/' })).toEqual([{ instanceId: 'extension:official/other#1', keys: ['token'] }]);
  });
});
