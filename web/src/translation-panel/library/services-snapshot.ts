// What the star toggle saves with a text: every finished service of the run
// that has something to show, with its capability's display identity.
import type { LibraryServiceItem } from '../../library/library';
import type { CapabilityIndexEntry } from '../../extension-host/capabilityIndex';
import { parseCapabilityRefKey } from '../../shell/instances/refs';
import type { CapabilityProvider } from '../../translation-engine/targets';
import type { ResultEntry } from '../panel-store';
import { displayableItems } from '../results/result-area-model';

export function buildServicesSnapshot(
  sources: Record<string, ResultEntry>,
  providers: CapabilityProvider[],
  index: CapabilityIndexEntry[],
  nowSeconds = Math.floor(Date.now() / 1000),
): LibraryServiceItem[] | null {
  const items: LibraryServiceItem[] = [];
  for (const [refKey, entry] of Object.entries(sources)) {
    const results = displayableItems(entry);
    if (entry.status !== 'done' || results.length === 0) continue;
    const provider = providers.find((p) => p.capabilityInstanceRefKey === refKey || p.refKey === refKey);
    const capability = index.find((e) => e.capabilityInstanceRefKey === refKey);
    const ref = parseCapabilityRefKey(refKey);
    items.push({
      providerRefKey: provider?.refKey ?? refKey,
      capabilityInstanceRefKey: provider?.capabilityInstanceRefKey ?? refKey,
      capabilityOwnerType: ref?.ownerType ?? null,
      capabilityOwnerId: ref?.ownerId ?? null,
      capabilityInstanceId: ref?.capabilityInstanceId ?? null,
      capabilityKind: capability?.capability ?? provider?.capability ?? null,
      capabilityOwnerDisplayName: capability?.capabilityDisplayModel.serviceDisplayName ?? null,
      capabilityDisplayName: capability?.capabilityDisplayModel.capabilityDisplayName ?? null,
      capabilityQualifiedDisplayName: capability?.capabilityDisplayModel.qualifiedCapabilityDisplayName ?? provider?.label ?? refKey,
      capabilityDisplayState: provider?.status ?? null,
      capabilityDetailTarget: null,
      results,
      addedAt: nowSeconds,
    });
  }
  return items.length > 0 ? items : null;
}
