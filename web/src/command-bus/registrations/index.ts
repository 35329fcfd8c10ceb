// Every command of the program, registered on a window's bus. The main,
// translation and OCR windows register all groups; the light window registers
// its own share (capsule, prompt surface, surface, toast, per-window probes).
import type { CommandBus } from '../command-bus';
import { registerCommandGroup } from '../command-bus';
import { accountGroup, analyticsGroup, capabilityGroup, panelSessionGroup, workflowGroup } from './account-workflow-misc';
import { capsuleGroup, executableGroup } from './capsule-executable';
import { debugCommands, scenarioGroup, windowProbeCommands } from './debug';
import { credentialStoreGroup, executableCatalogGroup, extensionGroup, extensionRuntimeGroup, gestureRegistryGroup } from './extension';
import { appGroup, audioGroup, clipboardGroup, ocrGroup, windowGroup } from './ocr-window';
import { historyGroup, libraryGroup, translateGroup } from './translate-history-library';
import type { CommandGroup } from '../types';

export { registerSurfaceCommands } from './surface';
export { provideCommandServices, type ServiceArea, type AreaService } from './services';

/** The 22 groups in their registration order. */
export function allCommandGroups(label: string): Array<[string, CommandGroup]> {
  return [
    ['translate', translateGroup()],
    ['history', historyGroup()],
    ['library', libraryGroup()],
    ['extension', extensionGroup()],
    ['executableCatalog', executableCatalogGroup()],
    ['gestureRegistry', gestureRegistryGroup()],
    ['credentialStore', credentialStoreGroup()],
    ['extensionRuntime', extensionRuntimeGroup()],
    ['capsule', capsuleGroup()],
    ['executable', executableGroup()],
    ['ocr', ocrGroup()],
    ['app', appGroup()],
    ['clipboard', clipboardGroup()],
    ['audio', audioGroup()],
    ['window', windowGroup()],
    ['account', accountGroup()],
    ['panelSession', panelSessionGroup()],
    ['workflow', workflowGroup()],
    ['analytics', analyticsGroup()],
    ['capability', capabilityGroup()],
    ['debug', debugCommands(label)],
    ['debug', scenarioGroup()],
  ];
}

export function registerAllCommandHandlers(bus: CommandBus): void {
  for (const [prefix, group] of allCommandGroups(bus.host.windowLabel())) registerCommandGroup(bus, prefix, group);
}

/** The light window's capsule group and the two prompt-surface commands. */
export function registerCapsuleTargetCommands(bus: CommandBus): void {
  registerCommandGroup(bus, 'capsule', capsuleGroup());
  const { openPromptSurface, closePromptSurface } = workflowGroup();
  registerCommandGroup(bus, 'workflow', { openPromptSurface, closePromptSurface });
}

/** `extension.syncInstances` in a window that does not register every group (the light window). */
export function registerExtensionSyncInstances(bus: CommandBus): void {
  registerCommandGroup(bus, 'extension', { syncInstances: extensionGroup().syncInstances });
}

/** `window.showToast` as the light window handles it. */
export function registerWindowShowToast(bus: CommandBus): void {
  registerCommandGroup(bus, 'window', { showToast: windowGroup().showToast });
}

export function registerDebugWindowCommands(bus: CommandBus): void {
  registerCommandGroup(bus, 'debug', windowProbeCommands(bus.host.windowLabel()));
}

