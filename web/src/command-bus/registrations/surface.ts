// The light window's surface commands (capsule window).
import type { CommandBus } from '../command-bus';
import { registerCommandGroup } from '../command-bus';
import type { CommandGroup } from '../types';
import { localCommandMeta } from '../local-command-meta';
import { asObject, defineGroup, diagnostic } from './helpers';
import { invokeCapsuleItem } from './capsule-executable';
import { callService } from './services';

/** Surface catalogue metadata: domain "surface", security "sensitive", target "capsule". */
function surfaceMeta(kind: 'query' | 'mutation', labels: string[], effect: 'read' | 'write', options = {}) {
  return localCommandMeta('surface', kind, labels, { target: 'capsule', effect, security: 'sensitive', ...options });
}

export function surfaceGroup(): CommandGroup {
  const p = (name: string) => `surface.${name}`;
  const meta = (localCommand: ReturnType<typeof surfaceMeta>) => ({ sensitive: true, allowedCrossWindowSenders: ['main'], localCommand });
  return defineGroup('surface', {
    list: {
      scope: 'capsule',
      meta: meta(surfaceMeta('query', ['surface', 'state'], 'read')),
      handler: () => callService(p('list'), 'surface', 'getStateSnapshot'),
    },
    replay: {
      scope: 'capsule',
      meta: { ...meta(surfaceMeta('mutation', ['surface', 'debug', 'replay'], 'write', diagnostic)), example: { events: [] } },
      handler: (args) => {
        const events = asObject(args).events;
        if (!Array.isArray(events)) throw new Error('surface.replay requires an events array');
        return callService(p('replay'), 'surface', 'replay', events);
      },
    },
    debugTrace: {
      scope: 'capsule',
      meta: meta(surfaceMeta('query', ['surface', 'debug', 'trace'], 'read', diagnostic)),
      handler: async () => asObject(await callService(p('debugTrace'), 'surface', 'getStateSnapshot')).trace ?? [],
    },
    invokeCapsuleItem: {
      scope: 'capsule',
      meta: { ...meta(surfaceMeta('mutation', ['surface', 'capsule', 'items'], 'write')), example: { executableId: 'copy' } },
      handler: (args) => invokeCapsuleItem(p('invokeCapsuleItem'), args),
    },
    emitDismissIntent: {
      scope: 'capsule',
      meta: { ...meta(surfaceMeta('mutation', ['surface', 'debug', 'dismiss'], 'write', diagnostic)), example: { eventType: 'dismissIntent' } },
      handler: (args) => {
        const event = asObject(args);
        if (event.eventType !== 'dismissIntent') throw new Error('surface.emitDismissIntent requires a dismissIntent event');
        return callService(p('emitDismissIntent'), 'surface', 'dispatch', event);
      },
    },
  });
}

export function registerSurfaceCommands(bus: CommandBus): void {
  registerCommandGroup(bus, 'surface', surfaceGroup());
}
