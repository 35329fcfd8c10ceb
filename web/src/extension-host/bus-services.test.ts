import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CommandBus, initCrossWindow, setBridgeLoaderForTests } from '../command-bus/command-bus';
import { registerAllCommandHandlers } from '../command-bus/registrations';
import { provideCommandServices, resetCommandServicesForTests } from '../command-bus/registrations/services';
import { createMultiWindowHost } from '../host/multiWindowHost';
import { buildCapabilityRefKey } from '../shell/instances/refs';
import { sampleManifest } from './__fixtures__/manifests';
import { createExtensionBusServices, type ExtensionBusDeps } from './bus-services';
import { CapabilityInstanceIndex } from './capabilityIndex';
import { parseManifest } from './manifest';
import type { InstalledExtension } from './installs';
import { ExtensionUpdateTasks } from './updates';

const EXT = 'extension:community/sample.translate';
const INSTANCE = `${EXT}#a`;
const CAP = 'cap-01hzy7g6q3r4s5t6v7w8x9y0za';
const REF = buildCapabilityRefKey('service', INSTANCE, CAP);
const SECRET = 'sk-live-very-secret';

// The bus checks the capability instance store before it runs one; the store itself is not under test here.
vi.mock('../shell/instances', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../shell/instances')>();
  return { ...actual, capabilityInstanceGet: (refKey: string) => (refKey === REF ? { capabilityInstanceRefKey: refKey } : undefined) };
});

function fakeHost(overrides: Partial<ExtensionBusDeps> = {}) {
  const parsed = parseManifest(sampleManifest());
  if (!parsed.ok) throw new Error(parsed.error);
  const index = new CapabilityInstanceIndex();
  const instance = { instanceId: INSTANCE, extensionId: EXT, name: 'Mine', values: { model: 'private-model', apiKey: SECRET } };
  index.rebuild({
    instances: [instance],
    capabilities: [{ capabilityInstanceRefKey: REF, capabilityInstanceId: CAP, instanceId: INSTANCE, capabilityId: 'translate', values: { formality: 'hidden-value' } }],
    manifestOf: () => parsed.manifest,
    credentialKeysOf: () => new Set(['apiKey']),
  });
  const updateTasks = new ExtensionUpdateTasks({
    installed: () => [{ extensionId: EXT, origin: 'community', localId: 'sample.translate', version: '1.0.0', permissions: [] }],
    checkOne: async (extension: InstalledExtension) => ({ localId: extension.localId, status: 'up-to-date', currentVersion: extension.version }),
  } as unknown as ConstructorParameters<typeof ExtensionUpdateTasks>[0]);
  const deps: ExtensionBusDeps = {
    syncInstances: vi.fn(),
    capabilityTargetOf: (refKey) => {
      const entry = index.getEntry(refKey);
      if (!entry) throw new Error(`Capability instance not found: ${refKey}`);
      return { capabilityId: entry.capabilityId, capabilityInstance: { capabilityInstanceId: CAP, values: index.getExecutionTarget(refKey)!.capabilityConfig } };
    },
    run: vi.fn(async () => ({ type: 'text', value: 'hello' })),
    stream: async function* () {
      yield 'a';
      yield 'b';
    },
    cancel: vi.fn(),
    emit: vi.fn(async () => undefined),
    instanceHost: () => null,
    snapshot: () => ({ index: index.snapshot(), descriptors: [], instances: [instance], activeInstanceIds: [INSTANCE] }),
    memoryUsage: async () => ({ [INSTANCE]: 1024 }),
    runtimeStatus: (extensionId) => ({ extensionId, loaded: true, instances: [] }),
    runtimeExtensions: () => [{ extensionId: EXT, instanceIds: [INSTANCE] }],
    updateTasks,
    createInstance: vi.fn((extensionId, name) => ({ instanceId: `${extensionId}#b`, name })),
    removeInstance: vi.fn(async () => undefined),
    removeCapabilityInstance: vi.fn(),
    setCapabilityInstanceEnabled: vi.fn(),
    configHash: vi.fn(async () => ({ configHash: 'abc' })),
    capabilityInstanceConfig: (refKey) => index.getExecutionTarget(refKey)?.capabilityConfig,
    fullInstanceConfig: (instanceId) => (instanceId === INSTANCE ? instance.values : undefined),
    listInstalled: () => [],
    routingSnapshot: () => [],
    setInstanceConfig: vi.fn(async (instanceId) => ({ instanceId })),
    toggleInstanceEnabled: vi.fn((instanceId) => ({ instanceId, enabled: false })),
    setInstancesEnabled: vi.fn((instanceIds) => ({ updated: instanceIds })),
    dataFileFieldState: vi.fn((instanceId, fieldKey) => ({ instanceId, fieldKey, download: { status: 'idle' }, resources: [] })),
    dataFileResources: vi.fn(() => []),
    refIntegrity: {
      refreshRefIntegrityReport: vi.fn(async () => ({ diagnostics: [], counts: {}, generatedAt: 1 })),
      prunePlan: vi.fn(async (owner?: unknown) => ({ owner: owner ?? null, generatedAt: 1, entries: [] })),
    },
    installs: {
      fromFile: vi.fn(async () => ({ status: 'awaiting-confirmation' })),
      fromRepository: vi.fn(async () => ({ status: 'awaiting-confirmation' })),
      uninstall: vi.fn(async () => undefined),
      state: () => ({ busy: false, pending: null }),
      catalogState: () => ({ entries: [] }),
      officialSources: () => [],
      deriveIdentity: vi.fn((manifest) => ({ localId: manifest.id })),
    },
    ...overrides,
  };
  return deps;
}

async function busWith(deps: ExtensionBusDeps): Promise<CommandBus> {
  const bus = new CommandBus(createMultiWindowHost(['main']).transport('main'));
  registerAllCommandHandlers(bus);
  await initCrossWindow(bus);
  provideCommandServices(createExtensionBusServices(deps));
  return bus;
}

async function waitFor<T>(read: () => Promise<T>, done: (value: T) => boolean): Promise<T> {
  const deadline = Date.now() + 10_000;
  for (;;) {
    const value = await read();
    if (done(value) || Date.now() > deadline) return value;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

describe('extension host services on the command bus', () => {
  beforeEach(() => {
    resetCommandServicesForTests();
    setBridgeLoaderForTests(async () => async () => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('syncs instances and runs a capability instance by reference key', async () => {
    const deps = fakeHost();
    const bus = await busWith(deps);
    await bus.execute('extension.syncInstances');
    expect(deps.syncInstances).toHaveBeenCalledTimes(1);
    await expect(bus.execute('extensionRuntime.runCapabilityInstance', { refKey: REF, context: { input: 'hola', targetLang: 'en' } })).resolves.toEqual({
      type: 'text',
      value: 'hello',
    });
    expect(deps.run).toHaveBeenCalledWith({
      refKey: REF,
      capabilityId: 'translate',
      input: 'hola',
      capabilityInstance: { capabilityInstanceId: CAP, values: { formality: 'hidden-value' } },
      context: { input: 'hola', targetLang: 'en' },
    });
    await expect(bus.execute('extensionRuntime.runCapabilityInstance', { refKey: 'nope' })).rejects.toThrow('Invalid capability instance ref key: nope');
  });

  it.each([
    ['the context text as a text value', { text: 'Hello world' }, { type: 'text', text: 'Hello world' }],
    ['the context input before its text', { input: 'hola', text: 'Hello world' }, 'hola'],
    ['nothing when there is neither', {}, null],
  ])('runs a capability instance on %s, with its capability configuration', async (_case, context, input) => {
    const deps = fakeHost();
    const bus = await busWith(deps);
    await bus.execute('extensionRuntime.runCapabilityInstance', { refKey: REF, context });
    expect(vi.mocked(deps.run).mock.calls[0][0]).toMatchObject({
      input,
      capabilityInstance: { capabilityInstanceId: CAP, values: { formality: 'hidden-value' } },
    });
  });

  it('streams a capability instance on the input given, else on the context text', async () => {
    const requests: unknown[] = [];
    const deps = fakeHost({
      stream: async function* (request) {
        requests.push(request);
        yield 'a';
      },
    });
    const bus = await busWith(deps);
    await bus.execute('extensionRuntime.streamCapabilityInstance', { refKey: REF, context: { text: 'Hello' }, input: 'direct', streamId: 's', streamEvent: 'ev' });
    await bus.execute('extensionRuntime.streamCapabilityInstance', { refKey: REF, context: { text: 'Hello' }, streamId: 's', streamEvent: 'ev' });
    expect(requests).toMatchObject([
      { input: 'direct', capabilityInstance: { values: { formality: 'hidden-value' } } },
      { input: { type: 'text', text: 'Hello' }, capabilityInstance: { values: { formality: 'hidden-value' } } },
    ]);
  });

  it('starts update checks as backend tasks and answers their state', async () => {
    const bus = await busWith(fakeHost());
    const handle = (await bus.execute('extension.checkUpdates')) as Record<string, unknown>;
    expect(handle).toMatchObject({ backendKind: 'extensionUpdateTask', scope: 'all' });
    expect(typeof handle.backendId).toBe('string');
    const status = (await waitFor(
      () => bus.execute('extension.updateCheckStatus', { taskId: handle.backendId }) as Promise<Record<string, unknown> | null>,
      (task) => task?.status === 'succeeded',
    )) as Record<string, unknown>;
    expect(status).toMatchObject({ taskId: handle.backendId, status: 'succeeded', checkedCount: 1 });
    await expect(bus.execute('extension.updateCheckStatus', { taskId: 'unknown' })).resolves.toBeNull();
    await expect(bus.execute('extension.checkSingleUpdate', {})).rejects.toThrow('Missing argument "localId"');
  });

  it('streams chunks to the named event and reports a failing stream as an error event', async () => {
    const deps = fakeHost();
    const bus = await busWith(deps);
    await bus.execute('extensionRuntime.streamCapabilityInstance', { refKey: REF, context: {}, streamId: 's1', streamEvent: 'ev' });
    expect(vi.mocked(deps.emit).mock.calls).toEqual([
      ['ev', { streamId: 's1', type: 'chunk', data: 'a' }],
      ['ev', { streamId: 's1', type: 'chunk', data: 'b' }],
      ['ev', { streamId: 's1', type: 'done' }],
    ]);
    const failing = fakeHost({
      stream: async function* () {
        throw new Error('quota');
      },
    });
    await (await busWith(failing)).execute('extensionRuntime.streamCapabilityInstance', { refKey: REF, streamId: 's', streamEvent: 'ev' });
    expect(failing.emit).toHaveBeenCalledWith('ev', { streamId: 's', type: 'error', error: 'quota' });
  });

  it('answers a runtime snapshot without stored values or credentials', async () => {
    const bus = await busWith(fakeHost());
    const snapshot = (await bus.execute('extensionRuntime.getSnapshot')) as Record<string, unknown>;
    for (const hidden of [SECRET, 'private-model', 'hidden-value']) expect(JSON.stringify(snapshot)).not.toContain(hidden);
    expect(snapshot).toMatchObject({ activeInstances: [INSTANCE], instances: [{ instanceId: INSTANCE, name: 'Mine', enabled: true }] });
    expect((snapshot.capabilityInstanceSnapshots as unknown[]).length).toBe(1);
    await expect(bus.execute('extension.memoryUsage')).resolves.toEqual({ [INSTANCE]: 1024 });
  });

  it('passes the instance commands through with their argument shapes', async () => {
    const deps = fakeHost();
    const bus = await busWith(deps);
    await bus.execute('extension.createInstance', { extensionId: EXT, name: 'Second' });
    expect(deps.createInstance).toHaveBeenCalledWith(EXT, 'Second', {});
    await bus.execute('extension.capabilityInstance.remove', { refKey: REF, allowEmptyCapabilityInstances: true });
    expect(deps.removeCapabilityInstance).toHaveBeenCalledWith(REF, true);
    await bus.execute('extension.capabilityInstance.setEnabled', { refKey: REF, enabled: false });
    expect(deps.setCapabilityInstanceEnabled).toHaveBeenCalledWith(REF, false);
    await bus.execute('extension.debugConfigHash', { instanceId: INSTANCE, refKey: REF });
    expect(deps.configHash).toHaveBeenCalledWith(INSTANCE, REF);
    await bus.execute('extension.removeInstance', { instanceId: INSTANCE });
    expect(deps.removeInstance).toHaveBeenCalledWith(INSTANCE);
  });

  it('answers data-file field state and the reference report, the prune plan from a fresh scan', async () => {
    const deps = fakeHost();
    const bus = await busWith(deps);
    await expect(bus.execute('extension.debugFileDownloadState', { instanceId: INSTANCE, fieldKey: 'model' })).resolves.toMatchObject({
      instanceId: INSTANCE,
      fieldKey: 'model',
    });
    await expect(bus.execute('extension.debugFileDownloadState', { instanceId: INSTANCE })).rejects.toThrow('Missing argument "fieldKey"');
    await expect(bus.execute('extension.debugFileResources', { instanceId: 'gone#x', fieldKey: 'model' })).rejects.toThrow('Instance not found');
    await expect(bus.execute('debug.refIntegrity')).resolves.toMatchObject({ diagnostics: [] });
    await bus.execute('debug.refIntegrityPrunePlan', { owner: 'capability-set' });
    expect(deps.refIntegrity.refreshRefIntegrityReport).toHaveBeenCalledTimes(2);
    expect(deps.refIntegrity.prunePlan).toHaveBeenCalledWith('capability-set');
  });

  it('passes instance configuration and enabling through, refusing malformed arguments', async () => {
    const deps = fakeHost();
    const bus = await busWith(deps);
    await bus.execute('extension.setInstanceConfig', { instanceId: INSTANCE, values: { model: 'm' }, name: 'Renamed' });
    expect(deps.setInstanceConfig).toHaveBeenCalledWith(INSTANCE, { model: 'm' }, 'Renamed');
    await expect(bus.execute('extension.setInstanceConfig', { instanceId: INSTANCE })).rejects.toThrow('Missing argument "values"');
    await bus.execute('extension.toggleInstanceEnabled', { instanceId: INSTANCE });
    expect(deps.toggleInstanceEnabled).toHaveBeenCalledWith(INSTANCE);
    await bus.execute('extension.setInstanceEnabled', { instanceId: INSTANCE, enabled: false });
    await bus.execute('extension.setInstanceEnabled', { instanceIds: [INSTANCE, `${EXT}#b`], enabled: true });
    expect(vi.mocked(deps.setInstancesEnabled).mock.calls).toEqual([
      [[INSTANCE], false],
      [[INSTANCE, `${EXT}#b`], true],
    ]);
    await expect(bus.execute('extension.setInstanceEnabled', { instanceIds: [], enabled: true })).rejects.toThrow('Missing argument "instanceIds"');
    await expect(bus.execute('extension.setInstanceEnabled', { instanceId: INSTANCE })).rejects.toThrow('Missing argument "enabled"');
  });

  it('passes the install commands through with their argument shapes', async () => {
    const deps = fakeHost();
    const bus = await busWith(deps);
    await bus.execute('extension.installFromFile', { path: '/tmp/a.velnorext' });
    expect(deps.installs.fromFile).toHaveBeenCalledWith('/tmp/a.velnorext');
    await bus.execute('extension.installFromRepo', { url: 'https://repo.example/sample.json' });
    expect(deps.installs.fromRepository).toHaveBeenCalledWith('https://repo.example/sample.json');
    await expect(bus.execute('extension.uninstall', { extensionId: EXT })).resolves.toBeNull();
    expect(deps.installs.uninstall).toHaveBeenCalledWith(EXT);
    await bus.execute('extension.identity.derive', { manifest: { id: 'example' }, context: { installSource: 'repo' } });
    expect(deps.installs.deriveIdentity).toHaveBeenCalledWith({ id: 'example' }, { installSource: 'repo' });
    await expect(bus.execute('extension.identity.derive', { manifest: {} })).rejects.toThrow('Missing argument "manifest.id"');
    await expect(bus.execute('extension.installFromFile', {})).rejects.toThrow('Missing argument "path"');
    await expect(bus.execute('extension.debugInstallState')).resolves.toEqual({ busy: false, pending: null });
    await expect(bus.execute('extension.catalog.debugState')).resolves.toEqual({ entries: [] });
  });

});
