// Opening the settings of a service or workflow from the panel, in the main window.
import { commandBus } from '../command-bus/command-bus';
import { invoke } from '../host';
import { parseCapabilityRefKey } from '../shell/instances/refs';
import type { CapabilityProvider } from '../translation-engine/targets';

type Execute = (id: string, args?: unknown) => Promise<unknown>;

export async function openProviderSettings(refKey: string, providers: CapabilityProvider[], execute: Execute = (id, args) => commandBus.execute(id, args)): Promise<void> {
  const provider = providers.find((p) => p.capabilityInstanceRefKey === refKey || p.refKey === refKey);
  if (provider?.ref.source === 'workflow') {
    await execute('window.openWorkflowSettings', { workflowId: provider.ref.workflowId });
  } else {
    const parsed = parseCapabilityRefKey(refKey);
    const args: Record<string, unknown> = { instanceId: parsed?.ownerType === 'service' ? parsed.ownerId : refKey };
    if (parsed) {
      args.configTab = 'translation';
      args.highlightCapabilityRef = provider?.refKey ?? refKey;
    }
    await execute('window.openExtensionSettings', args);
  }
  await invoke('show_main_window').catch(() => {});
}

export async function openExtensionsPage(execute: Execute = (id, args) => commandBus.execute(id, args)): Promise<void> {
  await execute('window.openExtensions');
  await invoke('show_main_window').catch(() => {});
}
