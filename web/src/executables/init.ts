// Setting up a window's executable registry: built-ins, workflow nodes,
// workflows, extension capabilities, and the missing entries.
import { commandBus, waitForMainCommandBusReady } from '../command-bus';
import { capabilityInstanceIndex } from '../extension-host/service';
import { currentWindowLabel, listen } from '../host';
import { storeSubscribe } from '../shell/store/settings-store';
import { registerBuiltinExecutables } from './builtins';
import { ExtensionExecutableSync } from './extensionSync';
import { recomputeMissingEntries } from './recompute';
import { executableCatalog, executableMap } from './registry';

const REFERENCE_KEYS = [
  'shortcuts.bindings',
  'capsule.layout',
  'ocr.panelLayout.bottom',
  'surface.bindings',
  'workflows.definitions',
  'translation.defaultSet',
  'ocr.defaultSet',
  'languageDetection.defaultSet',
];

function isMainWindow(): boolean {
  try {
    return currentWindowLabel() === 'main';
  } catch {
    return false;
  }
}

export const extensionExecutableSync = new ExtensionExecutableSync({
  get isMainWindow() {
    return isMainWindow();
  },
  index: capabilityInstanceIndex,
  catalog: executableCatalog,
  map: executableMap,
  execute: (command, args) => commandBus.execute(command, args),
  listen: (event, handler) => listen(event, handler),
  waitForMain: () => waitForMainCommandBusReady(),
  recomputeMissing: () => void recomputeMissingEntries(),
});

export const initExtensionExecutableSync = () => extensionExecutableSync.init();
export const subscribeExtensionExecutableSync = (listener: () => void) => extensionExecutableSync.subscribe(listener);

let initialised = false;

/** Once per window: every source of executables, kept current. */
export async function initExecutableRegistry(): Promise<void> {
  if (initialised) return;
  initialised = true;
  const workflows = await import('../workflows/registration');
  registerBuiltinExecutables();
  workflows.registerWorkflowNodes();
  workflows.registerWorkflowExecutables();
  storeSubscribe('workflows.definitions', () => workflows.registerWorkflowExecutables());
  storeSubscribe('capsule.builtinExecutableIconOverrides', () => workflows.registerWorkflowExecutables());
  storeSubscribe('ocr.enabled', () => {
    registerBuiltinExecutables();
    workflows.registerWorkflowExecutables();
  });
  for (const key of REFERENCE_KEYS) storeSubscribe(key, () => void recomputeMissingEntries());
  executableCatalog.subscribe(() => void recomputeMissingEntries());
  recomputeMissingEntries();
  initExtensionExecutableSync()
    .then(() => workflows.registerWorkflowExecutables())
    .catch((error) => console.error('[init-executable-registry] extension executable sync failed:', error));
}
