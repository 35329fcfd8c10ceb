// This window's recognize registry, wired to the host, the settings and the
// extension host.
import { commandBus } from '../../command-bus';
import { evaluateDefaultSet, materializeDefaultSet, validateDefaultSet } from '../../extension-host/defaultSets';
import { capabilityInstanceIndex, runCapabilityInstance } from '../../extension-host/service';
import { currentWindowLabel, invoke } from '../../host';
import { onCapabilityInstancesChange } from '../../shell/instances/capabilityInstanceStore';
import { HOST_PROVIDER_PREFIX, parseProviderRefId } from '../../shell/instances/refs';
import { storeGet, storeSet } from '../../shell/store/settings-store';
import { buildCapabilityProviderIndex } from '../../translation-engine/targets';
import { convertFileSrc } from '../../host/path';
import { OCR_SETTINGS } from '../constants';
import type { RegistryDeps } from './deps';
import { browserImageEncoder, extensionOcrService, type ExtensionRunDeps } from './extensionServices';
import { RecognizeRegistry } from './registry';

export { RecognizeRegistry, pickDefaultService, resolveServiceAndLang, NATIVE_OCR_NAME, type OcrService, type OcrLanguage } from './registry';
export { normalizeExtensionRecognizeResult } from './extensionServices';
export { lightClean } from '../../translation-engine/textCleanup';

function windowLabel(): string {
  try {
    return currentWindowLabel();
  } catch {
    return 'main';
  }
}

function defaultSetMembers(): string[] {
  const providers = buildCapabilityProviderIndex({ capabilityInstanceIndex }).listProviders({ capability: 'ocr' });
  const stored = validateDefaultSet(storeGet(OCR_SETTINGS.defaultSet), 'ocr');
  const { set, changed } = materializeDefaultSet(stored, 'ocr', providers);
  if (changed) void storeSet(OCR_SETTINGS.defaultSet, set).catch((error) => console.warn('[ocr] failed to store the OCR default set:', error));
  return evaluateDefaultSet(set, providers, 'image').selected.map((key) => parseProviderRefId(key, HOST_PROVIDER_PREFIX) ?? key);
}

const runDeps: ExtensionRunDeps = {
  encoder: browserImageEncoder(convertFileSrc),
  get runCapability() {
    if (windowLabel() !== 'main') return null;
    return (request: Record<string, unknown>, timeoutMs: number) =>
      runCapabilityInstance({
        refKey: String(request.refKey),
        capabilityId: String(request.capabilityId),
        capabilityKind: 'ocr',
        inputType: 'image',
        input: request.input,
        capabilityInstance: { values: request.capabilityInstance as Record<string, unknown> },
        context: { timeoutMs },
      });
  },
  reRecognizeInMain: (args) => commandBus.execute('ocr.reRecognize', args) as Promise<{ text?: string }>,
  windowLabel,
  reportError: (error, refKey) => console.error(`[extension-error] ${refKey}:`, error),
};

function extensionServices() {
  return capabilityInstanceIndex.listEntries({ capability: 'ocr', configReady: true }).flatMap((entry) => {
    const target = capabilityInstanceIndex.getExecutionTarget(entry.capabilityInstanceRefKey);
    if (windowLabel() === 'main' && !target) return [];
    return [
      extensionOcrService(
        {
          refKey: entry.capabilityInstanceRefKey,
          extensionId: entry.extensionId,
          capabilityId: entry.capabilityId,
          displayName: entry.displayName,
          icon: entry.icon,
          languages: entry.languages,
          capabilityConfig: target?.capabilityConfig ?? {},
        },
        runDeps,
      ),
    ];
  });
}

export const windowRegistryDeps: RegistryDeps = {
  invoke: (cmd, args) => invoke(cmd, args ?? {}),
  setting: (key) => storeGet(key),
  defaultSetMembers,
  extensions: {
    services: extensionServices,
    subscribe: (listener) => {
      const a = onCapabilityInstancesChange(listener);
      const b = capabilityInstanceIndex.subscribe(listener);
      return () => {
        a();
        b();
      };
    },
  },
};

/** This window's registry. */
export const recognizeRegistry = new RecognizeRegistry(windowRegistryDeps);
