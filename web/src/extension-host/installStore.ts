// The state of an install on the extensions page: the checked package waiting
// for the user's confirmation, or the error that stopped it.
import { create } from 'zustand';

import { localGet, localSet } from '../shell/store';
import { DISABLED_EXTENSIONS_KEY, INSTALLED_VERSIONS_KEY, withPackageIcon, type ExtensionCatalog } from './catalog';
import {
  finalizeInstall,
  prepareFileInstall,
  prepareUrlInstall,
  uninstallExtension,
  type InstallContext,
  type InstallConfirmation,
  type InstalledExtension,
  type PendingInstall,
} from './installs';
import { prepareReleaseInstall } from './updates';

export interface ExtensionInstallState {
  busy: boolean;
  pending: PendingInstall | null;
  error: string | null;
  lastInstalledId: string | null;
}

export const useExtensionInstallStore = create<ExtensionInstallState>(() => ({ busy: false, pending: null, error: null, lastInstalledId: null }));

export interface InstallActions {
  requestUrl(url: string): Promise<void>;
  requestFile(path: string): Promise<void>;
  /** An install of what a repository lists ({id, version, downloadUrl, sha256}), checked against that record. */
  requestRelease(release: unknown): Promise<void>;
  confirm(confirmation: InstallConfirmation): Promise<void>;
  cancel(): void;
  uninstall(extensionId: string): Promise<void>;
}

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function disabledExtensionIds(): string[] {
  return localGet<string[]>(DISABLED_EXTENSIONS_KEY) ?? [];
}

/** Whether the user turned an installed extension off. */
export function isExtensionDisabled(extensionId: string): boolean {
  return disabledExtensionIds().includes(extensionId);
}

/**
 * Turns an installed extension on or off, kept across restarts. While it is
 * off none of its services runs; its instances and settings stay as they are.
 * Built-in and unknown extensions are refused.
 */
export async function setInstalledExtensionEnabled(catalog: ExtensionCatalog, extensionId: string, enabled: boolean): Promise<void> {
  const entry = catalog.get(extensionId);
  if (!entry) throw new Error(`Extension not found: ${extensionId}`);
  if (entry.builtin) throw new Error(`Built-in extension cannot be disabled: ${extensionId}`);
  const others = disabledExtensionIds().filter((id) => id !== extensionId);
  await localSet(DISABLED_EXTENSIONS_KEY, enabled ? others : [...others, extensionId]);
}

/** Uninstalls an installed extension; built-in and unknown ones are refused. */
export async function uninstallInstalledExtension(catalog: ExtensionCatalog, extensionId: string): Promise<void> {
  const entry = catalog.get(extensionId);
  if (!entry) throw new Error(`Extension not found: ${extensionId}`);
  if (entry.builtin) throw new Error(`Built-in extension cannot be uninstalled: ${extensionId}`);
  await uninstallExtension({ origin: entry.origin, localId: entry.manifest.id });
  catalog.remove(extensionId);
  const { [extensionId]: _removed, ...rest } = localGet<Record<string, string>>(INSTALLED_VERSIONS_KEY) ?? {};
  await localSet(INSTALLED_VERSIONS_KEY, rest);
  // A later install of the same package starts switched on.
  if (isExtensionDisabled(extensionId)) await localSet(DISABLED_EXTENSIONS_KEY, disabledExtensionIds().filter((id) => id !== extensionId));
}

export function installActions(catalog: ExtensionCatalog, installed: () => InstalledExtension[]): InstallActions {
  const store = useExtensionInstallStore;
  const context = (): InstallContext => ({ installed, builtinLocalIds: catalog.builtinLocalIds() });
  const prepare = async (run: () => Promise<PendingInstall>) => {
    store.setState({ busy: true, error: null, pending: null });
    try {
      store.setState({ pending: await run(), busy: false });
    } catch (error) {
      store.setState({ error: message(error), busy: false });
    }
  };
  return {
    requestUrl: (url) => prepare(() => prepareUrlInstall(url, context())),
    requestFile: (path) => prepare(() => prepareFileInstall(path, context())),
    requestRelease: (release) => prepare(() => prepareReleaseInstall(release, context(), 'url')),
    async confirm(confirmation) {
      const pending = store.getState().pending;
      if (!pending) return;
      store.setState({ busy: true, error: null });
      try {
        const done = await finalizeInstall(pending, confirmation);
        catalog.add({
          extensionId: done.extensionId,
          origin: done.origin,
          source: pending.source,
          manifest: await withPackageIcon(done.origin, pending.manifest),
          builtin: false,
          defaultInstances: [],
        });
        const versions = { ...(localGet<Record<string, string>>(INSTALLED_VERSIONS_KEY) ?? {}), [done.extensionId]: done.version };
        await localSet(INSTALLED_VERSIONS_KEY, versions);
        store.setState({ busy: false, pending: null, lastInstalledId: done.extensionId });
      } catch (error) {
        store.setState({ busy: false, error: message(error) });
      }
    },
    cancel: () => store.setState({ pending: null, error: null, busy: false }),
    async uninstall(extensionId) {
      try {
        await uninstallInstalledExtension(catalog, extensionId);
      } catch (error) {
        store.setState({ error: message(error) });
      }
    },
  };
}
