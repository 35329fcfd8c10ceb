// The translation panel's state store and its wiring, with the real
// command bus, host events, settings and default-set services.
import { commandBus } from '../../command-bus/command-bus';
import { listen } from '../../host';
import { capabilityInstanceIndex } from '../../extension-host/service';
import { i18n } from '../../shell/i18n';
import { notifyUserError } from '../../shell/notify/notify-user-error';
import { storeGet, storeSet, storeSubscribe } from '../../shell/store';
import { drainTranslationDefaultSetWrites, resolveTranslationCapabilityTargets } from '../../translation-engine/targets';
import { workflowCapabilityServices } from '../../translation-engine/workflows';
import type { TranslationStoreDeps } from './deps';
import { setupTranslationEvents as setupWith } from './events';
import { createTranslationStore } from './translationStore';

const settings = { get: (key: string) => storeGet(key), set: storeSet, subscribe: storeSubscribe };

export const translationStoreDeps: TranslationStoreDeps = {
  bus: commandBus,
  listen: (event, handler) => listen(event, handler),
  settings,
  notifyError: (message, options) => notifyUserError(message, { level: 'error', dedupeKey: options.dedupeKey }),
  text: (key) => i18n.t(key),
  newId: () => crypto.randomUUID(),
  drainDefaultSetWrites: drainTranslationDefaultSetWrites,
  resolveTargets: () =>
    resolveTranslationCapabilityTargets(
      {
        settings,
        capabilityInstanceIndex,
        listWorkflowCapabilityProviders: () => workflowCapabilityServices().listWorkflowCapabilityProviders(),
      },
      { persistMaterializedSet: false },
    ),
};

export const useTranslationStore = createTranslationStore(translationStoreDeps);

/** Wires `useTranslationStore` to the stream, activation events and settings of this window. */
export function setupTranslationEvents(): Promise<() => void> {
  return setupWith(useTranslationStore, translationStoreDeps);
}

export { createTranslationStore, applyStreamEvent, initialTranslationState } from './translationStore';
export type {
  TranslationStore,
  TranslationStoreState,
  TranslateRequestOptions,
  ResultSession,
  StaticSourceConfig,
} from './translationStore';
export type { TranslationStoreDeps } from './deps';
export { createSnapshotFetcher, streamDebugRecorder } from './events';
export { setupTranslationEvents as setupTranslationEventsWith } from './events';
