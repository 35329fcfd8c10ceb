// Recomputes the window catalog's missing entries from the settings.
import { storeGet } from '../shell/store/settings-store';
import { buildMissingEntries, collectReferences, REMOVED_CAPABILITY_LABEL, type SettingsReader } from './missing';
import { executableCatalog, type ExecutableCatalog } from './registry';

export function recomputeMissingEntries(catalog: ExecutableCatalog = executableCatalog, read: SettingsReader = storeGet): boolean {
  return catalog.setMissing(buildMissingEntries(collectReferences(read), (id) => !!catalog.getReal(id), REMOVED_CAPABILITY_LABEL));
}
