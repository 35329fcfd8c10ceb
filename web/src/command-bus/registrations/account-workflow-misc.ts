// Account, panel session, workflow, analytics and capability commands.
import type { CommandGroup, CommandMeta } from '../types';
import { asObject, defineGroup, diagnostic, offered, viaService } from './helpers';
import { callService } from './services';

const fromWindows = { allowedCrossWindowSenders: ['capsule', 'translation', 'ocr'] };
const fromMain = { allowedCrossWindowSenders: ['main'] };
const fromCapsule = { allowedCrossWindowSenders: ['capsule'] };

export function accountGroup(): CommandGroup {
  const p = (name: string) => `account.${name}`;
  const acc = (kind: 'query' | 'mutation', labels: string[], effect: 'read' | 'write' | 'external', options = {}) =>
    offered('account', kind, ['account', ...labels], 'main', effect, 'sensitive', options);
  const account = (name: string, service: string, scope: 'local' | 'main', localCommand: CommandMeta['localCommand']) =>
    viaService(p(name), 'account', service, scope, { sensitive: true, localCommand });
  return defineGroup('account', {
    getStatus: account('getStatus', 'getStatus', 'local', acc('query', ['state'], 'read')),
    getPendingLogin: account('getPendingLogin', 'getPendingLogin', 'local', acc('query', ['pending'], 'read')),
    startDesktopLogin: account('startDesktopLogin', 'startDesktopLogin', 'main', acc('mutation', ['login'], 'external')),
    refreshSession: account('refreshSession', 'refreshSession', 'main', acc('mutation', ['refresh'], 'write')),
    clearSession: account('clearSession', 'clearSession', 'main', acc('mutation', ['session', 'debug'], 'write', diagnostic)),
    simulateCallback: {
      scope: 'main',
      meta: { sensitive: true, example: { code: 'code', state: 'state' }, localCommand: acc('mutation', ['callback', 'debug'], 'write', diagnostic) },
      handler: (args) => {
        const { code, state } = asObject(args);
        return callService(p('simulateCallback'), 'account', 'completeDesktopLogin', { code, state });
      },
    },
    getWebLoginTicket: account('getWebLoginTicket', 'getWebLoginTicket', 'local', acc('query', ['web-login-ticket'], 'read')),
    clearWebLoginTicket: account(
      'clearWebLoginTicket',
      'clearWebLoginTicket',
      'main',
      acc('mutation', ['web-login-ticket', 'debug'], 'write', diagnostic),
    ),
    openWebAccountPage: account('openWebAccountPage', 'openWebAccountPage', 'main', acc('mutation', ['web', 'debug'], 'external', diagnostic)),
  });
}

export function panelSessionGroup(): CommandGroup {
  const p = (name: string) => `panelSession.${name}`;
  // The window's session store answers; the light window answers for the
  // sessions it runs itself without asking here.
  return defineGroup('panelSession', {
    getActiveSnapshot: {
      scope: 'main',
      meta: { internal: true, ...fromWindows },
      handler: async (args) => {
        const { sessionId, target } = asObject(args);
        return (await callService(p('getActiveSnapshot'), 'panelSession', 'snapshot', sessionId, target)) ?? null;
      },
    },
    closeMini: {
      scope: 'main',
      meta: { internal: true, sideEffect: 'write', ...fromWindows },
      handler: (args) => callService(p('closeMini'), 'panelSession', 'closeMini', asObject(args).sessionId),
    },
    // The light window runs sessions of its own (capsule buttons); while one is
    // expanded into the translation panel its later states come here, the only
    // window allowed to apply them there.
    forwardMiniUpdate: viaService(p('forwardMiniUpdate'), 'panelSession', 'forwardUpdate', 'main', {
      internal: true,
      sideEffect: 'write',
      ...fromCapsule,
    }),
  });
}

export function workflowGroup(): CommandGroup {
  const p = (name: string) => `workflow.${name}`;
  const wf = (labels: string[]) => offered('workflow', 'probe', ['workflow', 'debug', ...labels], 'main', 'read', 'sensitive', diagnostic);
  const probe = (name: string, service: string, labels: string[], example?: unknown) =>
    viaService(p(name), 'workflow', service, 'main', { sensitive: true, ...(example ? { example } : {}), localCommand: wf(labels) });
  return defineGroup('workflow', {
    openPromptSurface: viaService(p('openPromptSurface'), 'workflow', 'openPromptSurface', 'capsule', { sensitive: true, ...fromMain }),
    closePromptSurface: viaService(p('closePromptSurface'), 'workflow', 'closePromptSurface', 'capsule', { sensitive: true, ...fromMain }),
    run: viaService(p('run'), 'workflow', 'run', 'main', { ...fromWindows }),
    debugLastRunTrace: probe('debugLastRunTrace', 'lastRunTrace', ['trace'], { workflowId: 'workflow-id' }),
    debugPreviewInvocation: probe('debugPreviewInvocation', 'previewInvocation', ['invocation']),
    debugPreviewRequirements: probe('debugPreviewRequirements', 'previewRequirements', ['requirements'], { workflowId: 'workflow-id' }),
    debugResolveText: {
      scope: 'main',
      meta: { sensitive: true, localCommand: wf(['text-resolver']) },
      handler: (args) => {
        const input = asObject(args);
        return callService(p('debugResolveText'), 'workflow', 'resolveText', { consumer: 'workflow', ...input });
      },
    },
    clearLastRunTrace: viaService(p('clearLastRunTrace'), 'workflow', 'clearLastRunTrace', 'main', { sideEffect: 'destructive' }),
    getActivePrompt: viaService(p('getActivePrompt'), 'workflow', 'getActivePrompt', 'main', { sensitive: true, ...fromCapsule }),
    submitPrompt: viaService(p('submitPrompt'), 'workflow', 'submitPrompt', 'main', { sensitive: true, ...fromCapsule }),
    cancelPrompt: viaService(p('cancelPrompt'), 'workflow', 'cancelPrompt', 'main', { sensitive: true, ...fromCapsule }),
    debugEvalJsonPath: probe('debugEvalJsonPath', 'evalJsonPath', ['json-path'], { value: { a: [1, 2] }, path: '$.a[0]' }),
    debugResolveValueRef: probe('debugResolveValueRef', 'resolveValueRef', ['value-ref']),
    debugBuildJson: {
      scope: 'main',
      meta: { sensitive: true, localCommand: wf(['json-build']) },
      handler: async (args) => {
        try {
          return await callService(p('debugBuildJson'), 'workflow', 'buildJson', args);
        } catch (error) {
          return { issues: [{ severity: 'error', message: error instanceof Error ? error.message : String(error) }] };
        }
      },
    },
    debugPreviewDataNode: probe('debugPreviewDataNode', 'previewDataNode', ['data-node']),
    debugPreviewSinkInput: probe('debugPreviewSinkInput', 'previewSinkInput', ['sink']),
  });
}

let analyticsChain: Promise<unknown> = Promise.resolve();

export function analyticsGroup(): CommandGroup {
  return defineGroup('analytics', {
    track: {
      scope: 'main',
      meta: { internal: true, ...fromWindows },
      handler: (args) => {
        const { event, props } = asObject(args);
        // Each event leaves only after the one before it; a failure does not break the chain.
        analyticsChain = analyticsChain
          .then(() => callService('analytics.track', 'analytics', 'sendAnalyticsEvent', { event, props }))
          .catch((error) => console.warn('[analytics] track failed', error));
        return analyticsChain.then(() => null);
      },
    },
  });
}

export function capabilityGroup(): CommandGroup {
  return defineGroup('capability', {
    debugRouting: viaService('capability.debugRouting', 'capabilityRouting', 'capabilityRoutingSnapshot', 'main', {
      description: 'Inspect capability providers and default set selection',
      sensitive: true,
      localCommand: offered('capability', 'probe', ['capability', 'debug', 'routing'], 'main', 'read', 'sensitive', diagnostic),
    }),
  });
}
