// Extension commands: instances, installs, updates, identity, the runtime,
// and the catalogue-only lists of executables, gestures and credentials.
import {
  capabilityInstanceGet,
  capabilityInstanceGetAll,
  credentialGetAll,
  credentialGetAllInstanceIds,
  instanceGetAll,
} from '../../shell/instances';
import { parseCapabilityRefKey } from '../../shell/instances/refs';
import { storeGet, storeSet } from '../../shell/store/settings-store';
import type { CommandGroup, CommandMeta } from '../types';
import { asObject, defineGroup, diagnostic, offered, onlyKeys, viaService } from './helpers';
import { callService, serviceFunction } from './services';
import { extensionCallbackCommands } from './extension-callbacks';

const sensitive: CommandMeta = { sensitive: true };
const fromPanels = { allowedCrossWindowSenders: ['capsule', 'translation', 'ocr'] };

const HIDDEN_KEY = 'extensions.hidden';

async function setHidden(id: string, args: unknown, hidden: boolean): Promise<string[]> {
  const extensionId = asObject(args).extensionId;
  if (typeof extensionId !== 'string' || extensionId === '') throw new Error(`${id} requires extensionId`);
  const current = storeGet<unknown>(HIDDEN_KEY);
  const list = Array.isArray(current) ? current.filter((value): value is string => typeof value === 'string') : [];
  const next = hidden ? (list.includes(extensionId) ? list : [...list, extensionId]) : list.filter((value) => value !== extensionId);
  await storeSet(HIDDEN_KEY, next);
  return next;
}

export function extensionGroup(): CommandGroup {
  const p = (name: string) => `extension.${name}`;
  const ext = (kind: 'query' | 'probe' | 'mutation' | 'task', labels: string[], effect: 'read' | 'write' | 'external' | 'destructive', options = {}) =>
    offered('extension', kind, ['extension', ...labels], 'main', effect, 'sensitive', options);
  return defineGroup('extension', {
    getInstances: {
      scope: 'main',
      meta: { ...sensitive, ...fromPanels, localCommand: ext('query', ['instance', 'list'], 'read') },
      handler: async () => instanceGetAll(),
    },
    syncInstances: {
      scope: 'broadcast',
      // Every window may announce a change: the default sender rule admits all for a command that is not sensitive.
      meta: { internal: true },
      handler: (args) => callService(p('syncInstances'), 'extensionStore', 'syncInstances', args),
    },
    debugCapabilityInstances: {
      scope: 'main',
      meta: { ...sensitive, localCommand: ext('probe', ['debug', 'capability-config'], 'read', diagnostic) },
      handler: async () => ({ entries: capabilityInstanceGetAll() }),
    },
    memoryUsage: viaService(p('memoryUsage'), 'extensionRuntime', 'getAllMemoryUsage', 'main', {
      ...sensitive,
      localCommand: ext('probe', ['runtime', 'memory'], 'read', diagnostic),
    }),
    debugConfigHash: {
      scope: 'main',
      meta: { ...sensitive, example: { instanceId: 'extension-id#1' }, localCommand: ext('probe', ['debug', 'cache-key'], 'read', diagnostic) },
      handler: (args) => {
        const input = asObject(args);
        onlyKeys(p('debugConfigHash'), input, ['instanceId', 'refKey']);
        return callService(p('debugConfigHash'), 'extensionStore', 'resolveInstanceConfigHash', input);
      },
    },
    debugInstances: {
      scope: 'main',
      meta: { ...sensitive, localCommand: ext('query', ['instance', 'list'], 'read', diagnostic) },
      handler: async () =>
        instanceGetAll().map(({ instanceId, extensionId, name, enabled, order }) => ({ instanceId, extensionId, name, enabled, order })),
    },
    listInstalled: viaService(p('listInstalled'), 'extensionInstall', 'listInstalled', 'main', {
      ...sensitive,
      localCommand: ext('query', ['install', 'list'], 'read'),
    }),
    'identity.listOfficialSources': viaService(p('identity.listOfficialSources'), 'extensionInstall', 'listOfficialSources', 'main', {
      ...sensitive,
      localCommand: ext('query', ['identity', 'official'], 'read'),
    }),
    'identity.derive': viaService(p('identity.derive'), 'extensionInstall', 'deriveIdentity', 'main', {
      ...sensitive,
      example: { manifest: { id: 'example' }, context: { installSource: 'repo' } },
      localCommand: ext('probe', ['identity', 'derive'], 'read', diagnostic),
    }),
    installFromRepo: viaService(p('installFromRepo'), 'extensionInstall', 'installFromRepo', 'main', {
      ...sensitive,
      sideEffect: 'write',
      example: { url: 'https://extensions.example.org/dictionary/release.json' },
    }),
    installFromFile: viaService(p('installFromFile'), 'extensionInstall', 'installFromFile', 'main', {
      ...sensitive,
      sideEffect: 'write',
      example: { path: '/home/user/Downloads/dictionary.velnorext' },
    }),
    uninstall: viaService(p('uninstall'), 'extensionInstall', 'uninstall', 'main', {
      ...sensitive,
      sideEffect: 'destructive',
      example: { extensionId: 'extension:community/dictionary' },
    }),
    checkUpdates: {
      scope: 'main',
      meta: { ...sensitive, localCommand: ext('task', ['update'], 'external', { execution: 'async' }) },
      handler: async () => updateTaskHandle(await callService(p('checkUpdates'), 'extensionUpdates', 'startAllExtensionUpdateCheckTask')),
    },
    checkSingleUpdate: {
      scope: 'main',
      meta: { ...sensitive, example: { localId: 'extension-id' }, localCommand: ext('task', ['update'], 'external', { execution: 'async' }) },
      handler: async (args) =>
        updateTaskHandle(
          await callService(p('checkSingleUpdate'), 'extensionUpdates', 'startSingleExtensionUpdateCheckTask', asObject(args).localId),
        ),
    },
    updateCheckStatus: {
      scope: 'main',
      meta: { ...sensitive, example: { taskId: 'task-id' }, localCommand: ext('query', ['update'], 'read', { execution: 'sync' }) },
      handler: (args) => callService(p('updateCheckStatus'), 'extensionUpdates', 'getExtensionUpdateCheckTaskStatus', asObject(args).taskId),
    },
    debugInstallState: viaService(p('debugInstallState'), 'extensionInstall', 'installs', 'main', {
      ...sensitive,
      localCommand: ext('probe', ['debug', 'install'], 'read', diagnostic),
    }),
    'catalog.debugState': viaService(p('catalog.debugState'), 'extensionInstall', 'catalogState', 'main', {
      ...sensitive,
      localCommand: ext('probe', ['catalog', 'debug'], 'read', diagnostic),
    }),
    createInstance: {
      scope: 'main',
      meta: { ...sensitive, example: { extensionId: 'extension-id', name: 'My service' }, localCommand: ext('mutation', ['instance'], 'write') },
      handler: (args) => {
        const { extensionId, name, opts } = asObject(args);
        return callService(p('createInstance'), 'extensionStore', 'addInstance', extensionId, name, opts);
      },
    },
    removeInstance: {
      scope: 'main',
      meta: { ...sensitive, example: { instanceId: 'extension-id#1' }, localCommand: ext('mutation', ['instance'], 'destructive') },
      handler: (args) => callService(p('removeInstance'), 'extensionStore', 'removeInstance', asObject(args).instanceId),
    },
    'capabilityInstance.remove': {
      scope: 'main',
      meta: { ...sensitive, localCommand: ext('mutation', ['capability-config'], 'destructive') },
      handler: (args) => {
        const id = p('capabilityInstance.remove');
        const input = asObject(args);
        onlyKeys(id, input, ['refKey', 'allowEmptyCapabilityInstances']);
        if (!parseCapabilityRefKey(input.refKey)) throw new Error(`${id} requires refKey`);
        return callService(id, 'extensionStore', 'deleteCapabilityInstanceRecord', input.refKey, {
          allowEmptyCapabilityInstances: input.allowEmptyCapabilityInstances === true,
        });
      },
    },
    setInstanceConfig: viaService(p('setInstanceConfig'), 'extensionStore', 'setInstanceConfig', 'main', {
      ...sensitive,
      sideEffect: 'write',
      example: { instanceId: 'extension-id#1', values: { serverUrl: 'http://127.0.0.1:2737' } },
    }),
    toggleInstanceEnabled: viaService(p('toggleInstanceEnabled'), 'extensionStore', 'toggleEnabled', 'main', {
      sideEffect: 'write',
      example: { instanceId: 'extension-id#1' },
    }),
    setInstanceEnabled: viaService(p('setInstanceEnabled'), 'extensionStore', 'batchSetEnabled', 'main', {
      sideEffect: 'write',
      example: { instanceIds: ['extension-id#1'], enabled: false },
    }),
    'capabilityInstance.setEnabled': viaService(p('capabilityInstance.setEnabled'), 'extensionStore', 'setCapabilityInstanceEnabled', 'main', {
      ...sensitive,
      sideEffect: 'write',
      example: { refKey: 'capability-ref:v1:service:extension-id%231:cap-…', enabled: false },
    }),
    hide: {
      scope: 'main',
      meta: { sideEffect: 'write', example: { extensionId: 'extension:community/dictionary' } },
      handler: (args) => setHidden(p('hide'), args, true),
    },
    unhide: {
      scope: 'main',
      meta: { sideEffect: 'write', example: { extensionId: 'extension:community/dictionary' } },
      handler: (args) => setHidden(p('unhide'), args, false),
    },
    debugFileDownloadState: {
      scope: 'main',
      meta: { ...sensitive, localCommand: ext('probe', ['debug', 'file-download'], 'read', diagnostic) },
      handler: (args) => {
        const { instanceId, fieldKey } = asObject(args);
        return callService(p('debugFileDownloadState'), 'extensionStore', 'dataFileFieldState', instanceId, fieldKey);
      },
    },
    debugFileResources: {
      scope: 'main',
      meta: { ...sensitive, localCommand: ext('probe', ['debug', 'file-resource'], 'read', diagnostic) },
      handler: (args) => {
        const { instanceId, fieldKey } = asObject(args);
        if (!instanceGetAll().some((record) => record.instanceId === instanceId)) throw new Error('Instance not found');
        return callService(p('debugFileResources'), 'extensionStore', 'dataFileResources', instanceId, fieldKey);
      },
    },
  });
}

/** An update task as the asynchronous result the host turns into an operation. */
function updateTaskHandle(task: unknown): unknown {
  const { taskId, status, scope } = asObject(task);
  return { backendKind: 'extensionUpdateTask', backendId: taskId, status, scope };
}

export function executableCatalogGroup(): CommandGroup {
  return defineGroup('executableCatalog', {
    list: viaService('executableCatalog.list', 'executableCatalog', 'list', 'main', {
      ...sensitive,
      tags: ['executable', 'catalog', 'debug'],
      localCommand: offered('executableCatalog', 'query', ['executableCatalog', 'debug'], 'main', 'read', 'sensitive', diagnostic),
    }),
  });
}

export function gestureRegistryGroup(): CommandGroup {
  return defineGroup('gestureRegistry', {
    list: {
      scope: 'main',
      meta: {
        ...sensitive,
        tags: ['gesture', 'debug'],
        localCommand: offered('gestureRegistry', 'query', ['gestureRegistry', 'debug'], 'main', 'read', 'sensitive', diagnostic),
      },
      handler: async () => serviceFunction('gestureRegistry.list', 'gestureRegistry', 'getAll')(),
    },
  });
}

export function credentialStoreGroup(): CommandGroup {
  return defineGroup('credentialStore', {
    list: {
      scope: 'main',
      meta: {
        ...sensitive,
        tags: ['credential', 'debug'],
        localCommand: offered('credentialStore', 'probe', ['credentialStore', 'debug'], 'main', 'read', 'sensitive', diagnostic),
      },
      handler: async (args) => {
        const { instanceId, extensionIdPrefix } = asObject(args);
        const ids = typeof instanceId === 'string' ? [instanceId] : [...credentialGetAllInstanceIds()].sort();
        const prefix = typeof extensionIdPrefix === 'string' ? extensionIdPrefix : '';
        // Only the names of the stored keys ever leave this window, never the values.
        return ids
          .filter((id) => id.startsWith(prefix))
          .map((id) => ({ instanceId: id, keys: Object.keys(credentialGetAll(id)).sort() }));
      },
    },
  });
}

export function extensionRuntimeGroup(): CommandGroup {
  const p = (name: string) => `extensionRuntime.${name}`;
  const rt = (kind: 'query' | 'task', labels: string[], effect: 'read' | 'external', options = {}) =>
    offered('extension', kind, ['extension', 'runtime', ...labels], 'main', effect, 'sensitive', options);
  return defineGroup('extensionRuntime', {
    debugCapabilityInstances: {
      scope: 'main',
      meta: { ...sensitive, localCommand: rt('query', ['capability-instance'], 'read', { ...diagnostic, execution: 'sync' }) },
      handler: async () => ({ entries: capabilityInstanceGetAll() }),
    },
    runCapabilityInstance: {
      scope: 'main',
      meta: {
        ...sensitive,
        ...fromPanels,
        example: { refKey: 'capability-ref:v1:service:extension-id%231:cap-…', context: {} },
        localCommand: rt('task', ['capability'], 'external', { execution: 'sync' }),
      },
      handler: (args) => {
        const { refKey, context } = asObject(args);
        const ref = parseCapabilityRefKey(refKey);
        if (!ref) throw new Error(`Invalid capability instance ref key: ${String(refKey)}`);
        if (!capabilityInstanceGet(refKey as string)) {
          throw new Error(`Capability instance ${ref.ownerType}/${ref.ownerId}/${ref.capabilityInstanceId} not found`);
        }
        return callService(p('runCapabilityInstance'), 'extensionRuntime', 'runCapabilityInstance', refKey, context);
      },
    },
    streamCapabilityInstance: viaService(p('streamCapabilityInstance'), 'extensionRuntime', 'streamCapabilityInstance', 'main', {
      ...fromPanels,
      example: { refKey: 'capability-ref:v1:service:extension-id%231:cap-…', context: {}, streamId: 'uuid', streamEvent: 'extension-runtime:capability-instance-stream:uuid' },
    }),
    cancelCapabilityInvocation: viaService(p('cancelCapabilityInvocation'), 'extensionRuntime', 'cancelCapabilityInvocation', 'main', {
      ...fromPanels,
      example: { refKey: 'capability-ref:v1:service:extension-id%231:cap-…' },
    }),
    ...extensionCallbackCommands(),
    getStatus: {
      scope: 'main',
      meta: { ...sensitive, example: { extensionId: 'extension-id' }, localCommand: rt('query', ['status'], 'read') },
      handler: (args) => callService(p('getStatus'), 'extensionRuntime', 'getInstanceStatus', asObject(args).extensionId),
    },
    listExtensions: viaService(p('listExtensions'), 'extensionRuntime', 'listExtensions', 'main', {
      ...sensitive,
      localCommand: rt('query', ['list'], 'read'),
    }),
    // Every window without the runtime pulls it; it holds ids, names and states, never values or credentials.
    getSnapshot: viaService(p('getSnapshot'), 'extensionRuntime', 'getSnapshot', 'main', { ...fromPanels }),
  });
}
