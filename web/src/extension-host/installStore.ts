// The state of an install on the extensions page: the checked package waiting
// for the user's confirmation, or the error that stopped it.
import { create } from 'zustand';

import { localGet, localSet } from '../shell/store';
import { INSTALLED_VERSIONS_KEY, type ExtensionCatalog } from './catalog';
import {
  finalizeInstall,
  prepareFileInstall,
  prepareUrlInstall,
  uninstallExtension,
  type InstallConfirmation,
  type InstalledExtension,
  type PendingInstall,
} from './installs';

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
  confirm(confirmation: InstallConfirmation): Promise<void>;
  cancel(): void;
  uninstall(extensionId: string): Promise<void>;
}

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function installActions(catalog: ExtensionCatalog, installed: () => InstalledExtension[]): InstallActions {
  const store = useExtensionInstallStore;
  const context = () => ({ installed, builtinLocalIds: catalog.builtinLocalIds() });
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
          manifest: pending.manifest,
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
      const entry = catalog.get(extensionId);
      if (!entry || entry.builtin) return;
      try {
        await uninstallExtension({ origin: entry.origin, localId: entry.manifest.id });
        catalog.remove(extensionId);
        const { [extensionId]: _removed, ...rest } = localGet<Record<string, string>>(INSTALLED_VERSIONS_KEY) ?? {};
        await localSet(INSTALLED_VERSIONS_KEY, rest);
      } catch (error) {
        store.setState({ error: message(error) });
      }
    },
  };
}
