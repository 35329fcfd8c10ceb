// The engine of the main window with its real dependencies, its command-bus
// service and the result-item functions it gives the client database.
import { commandBus } from '../command-bus/command-bus';
import { provideCommandServices } from '../command-bus/registrations/services';
import { setResultItemFunctions } from '../database/results/resultItems';
import { resolveInstanceConfigHash } from '../extension-host/configHash';
import {
  capabilityInstanceIndex,
  catalog,
  getExtensionRuntime,
  getFullInstanceConfig,
  localExtensionUsage,
  runCapabilityInstance,
  streamCapabilityInstance,
} from '../extension-host/service';
import { emitTo, invoke } from '../host';
import { instanceGetAll } from '../shell/instances';
import { storeGet, storeSet, storeSetOptimistic } from '../shell/store';
import type { EngineDeps, EngineInstance } from './deps';
import { TranslationEngine, type LookupWordsArgs, type TranslateArgs, type TranslateProviderRefArgs } from './engine';
import type { WindowLifecycleRecord } from './limits';
import { normalizeResultItems, summaryText } from './resultItems';
import type { TranslateTextArgs } from './translateText';
import { workflowCapabilityServices } from './workflows';

type ShowWindow = EngineDeps['showWindow'];

/** Shows the panel next to the cursor as an explicit open; the panel's placement modes replace it. */
export const showTranslationNearCursor: ShowWindow = async (_label, options) => {
  const cursor = await invoke<{ x: number; y: number }>('get_cursor_info');
  return invoke<WindowLifecycleRecord>('show_translation_near_cursor', {
    x: Math.round(cursor.x),
    y: Math.round(cursor.y),
    openIntent: options.openIntent ?? 'explicitOpen',
  });
};

let showWindow: ShowWindow = showTranslationNearCursor;

/** Replaces how the engine shows the translation panel. */
export function setTranslationShowWindow(next: ShowWindow): void {
  showWindow = next;
}

function instances(): EngineInstance[] {
  return instanceGetAll().map((i) => ({
    instanceId: i.instanceId,
    extensionId: String(i.extensionId ?? ''),
    name: typeof i.name === 'string' ? i.name : undefined,
    enabled: i.enabled !== false,
    values: (i.values as Record<string, unknown>) ?? {},
  }));
}

export function mainWindowEngineDeps(): EngineDeps {
  return {
    index: capabilityInstanceIndex,
    instances,
    runtime: {
      async instanceHost(instanceId) {
        const runtime = getExtensionRuntime();
        const existing = runtime.getInstanceHost(instanceId);
        if (existing) return existing;
        // The runtime starts hosts on first use: an installed, enabled instance gets one now.
        if (!instances().some((i) => i.instanceId === instanceId && i.enabled !== false)) return undefined;
        try {
          return await runtime.hostFor(instanceId);
        } catch (error) {
          console.warn('[engine] instance host unavailable:', instanceId, error);
          return undefined;
        }
      },
      streamCapabilityInstance: (request) => streamCapabilityInstance(request),
      runCapabilityInstance: (request) => runCapabilityInstance(request),
    },
    fullInstanceConfig: (instance) => getFullInstanceConfig(instance),
    resolveDescriptor: (extensionId) => {
      const manifest = catalog.manifestOf(extensionId);
      return manifest ? { icon: manifest.icon, permissions: [...manifest.permissions] } : null;
    },
    instanceConfigHash: async (instance, values, target) => {
      const result = await resolveInstanceConfigHash(
        { instanceId: instance.instanceId, extensionId: instance.extensionId, values: instance.values ?? {} },
        values,
        { capabilityInstanceRefKey: target.capabilityInstanceRefKey, capabilityId: target.capabilityId, templateId: target.templateId ?? undefined, kind: target.kind },
        catalog.manifestOf(instance.extensionId),
      );
      return result.configHash;
    },
    usage: localExtensionUsage,
    workflows: workflowCapabilityServices,
    settings: { get: (key) => storeGet(key), set: storeSet, setOptimistic: storeSetOptimistic } as EngineDeps['settings'],
    emitTo: (target, event, payload) => emitTo(target, event, payload),
    invoke: (cmd, args) => invoke(cmd, args ?? {}),
    bus: commandBus,
    showWindow: (label, options) => showWindow(label, options),
    isOnline: () => (typeof navigator === 'undefined' ? true : navigator.onLine !== false),
  };
}

let engine: TranslationEngine | null = null;

/** The page's engine, created on first use. */
export function getTranslationEngine(): TranslationEngine {
  engine ??= new TranslationEngine(mainWindowEngineDeps());
  return engine;
}

/** "{command}: {key} must be a string" for the first named argument that is not one. */
function requireStrings(command: string, args: object, keys: string[]): void {
  const missing = keys.find((key) => typeof (args as Record<string, unknown>)[key] !== 'string');
  if (missing) throw new Error(`${command}: ${missing} must be a string`);
}

/** The engine's command-bus service: `translateText` with `returnResult` answers one string. */
export function translationEngineService(get: () => TranslationEngine) {
  return {
    translateText: (args: (TranslateArgs & TranslateTextArgs) & { returnResult?: boolean }) => {
      const { returnResult, ...rest } = args ?? ({} as typeof args);
      requireStrings('translate.engine.translateText', rest, returnResult === true ? ['text', 'targetLang'] : ['text', 'targetLang', 'correlationId']);
      return returnResult === true ? get().translateText(rest) : get().translate(rest);
    },
    cancel: (args?: { correlationId?: string | null }) => get().cancel(args?.correlationId ?? null),
    getStreamSnapshot: (args: { correlationId: string }) => get().getStreamSnapshot(args?.correlationId),
    translateProviderRef: (args: TranslateProviderRefArgs) => {
      requireStrings('translate.engine.translateProviderRef', args ?? {}, ['providerRef', 'text', 'targetLang', 'correlationId']);
      return get().translateProviderRef(args);
    },
    lookupWords: (args: LookupWordsArgs) => {
      requireStrings('translate.engine.lookupWords', args ?? {}, ['targetLang', 'correlationId']);
      if (!Array.isArray(args.words) || !args.words.every((w) => typeof w === 'string')) throw new Error('translate.engine.lookupWords: words must be a list of strings');
      return get().lookupWords(args);
    },
  };
}

/** Main window: plugs the engine into the command bus and the client database. */
export function installTranslationEngine(): void {
  setResultItemFunctions({ normalizeResultItems, summarizeResultItems: (items) => summaryText(items as never) });
  provideCommandServices({ translationEngine: translationEngineService(getTranslationEngine) });
}
