// The default set's rows as the panel shows them, kept current with the
// settings and the installed services, and the writes the panel makes to it.
import { useEffect, useMemo, useState } from 'react';
import { capabilityInstanceIndex, useExtensionInstanceStore } from '../../extension-host/service';
import { storeGet, storeSet, storeSetOptimistic, useStoreValue } from '../../shell/store';
import { buildCapabilityProviderIndex, readDefaultSet, updateTranslationDefaultSet, type CapabilityProvider, type DefaultSet, type DefaultSetMember } from '../../translation-engine/targets';
import { workflowCapabilityServices } from '../../translation-engine/workflows';
import type { DisplayMode } from '../panel-store';
import { buildDefaultSetRows, reorderMembers, type DefaultSetRow } from './result-area-model';

const settings = { get: (key: string) => storeGet(key), set: storeSet, setOptimistic: storeSetOptimistic };

export function useTranslationProviders(): CapabilityProvider[] {
  const revision = useExtensionInstanceStore((s) => s.revision);
  const [workflows, setWorkflows] = useState<Awaited<ReturnType<ReturnType<typeof workflowCapabilityServices>['listWorkflowCapabilityProviders']>>>([]);
  useEffect(() => {
    let live = true;
    Promise.resolve(workflowCapabilityServices().listWorkflowCapabilityProviders())
      .then((list) => live && setWorkflows(list ?? []))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [revision]);
  return useMemo(
    () => buildCapabilityProviderIndex({ capabilityInstanceIndex, workflows }).listProviders({ capability: 'translation' }),
    // The index changes in place; its revision tells when.
    [revision, workflows],
  );
}

export function useDefaultSetRows(providers: CapabilityProvider[]): DefaultSetRow[] {
  const stored = useStoreValue<DefaultSet>('translation.defaultSet');
  return useMemo(() => buildDefaultSetRows(readDefaultSet({ get: () => stored, set: storeSet }, 'translation'), providers), [stored, providers]);
}

function write(change: (set: DefaultSet) => DefaultSet, failure: string): void {
  updateTranslationDefaultSet(settings, change).done.catch((error) => console.warn(failure, error));
}

function upsertMember(set: DefaultSet, refKey: string, patch: Partial<DefaultSetMember>, appended: DefaultSetMember): DefaultSet {
  const exists = set.members.some((m) => m.capabilityInstanceRefKey === refKey);
  const members = exists ? set.members.map((m) => (m.capabilityInstanceRefKey === refKey ? { ...m, ...patch } : m)) : [...set.members, appended];
  return { ...set, members };
}

export function writeDisplayMode(refKey: string, mode: DisplayMode, appendEnabled: boolean, failure = '[translation-panel] save display mode failed:'): void {
  write((set) => upsertMember(set, refKey, { displayMode: mode }, { capabilityInstanceRefKey: refKey, enabled: appendEnabled, displayMode: mode }), failure);
}

export function writeEnabled(refKey: string, enabled: boolean): void {
  write(
    (set) => upsertMember(set, refKey, { enabled }, { capabilityInstanceRefKey: refKey, enabled, displayMode: 'expanded' }),
    '[translation-manage] save default set failed:',
  );
}

export function writeOrder(draggedOrder: string[], failure: string): void {
  write((set) => ({ ...set, members: reorderMembers(set.members, draggedOrder) }), failure);
}

export function removeMember(refKey: string): void {
  write((set) => ({ ...set, members: set.members.filter((m) => m.capabilityInstanceRefKey !== refKey) }), '[translation-manage] save default set failed:');
}
