// How a source (a stage, a skipped member or a service instance) is named in
// the windows and in stored results.
import { HOST_PROVIDER_PREFIX, parseCapabilityRefKey, parseProviderRefId, WORKFLOW_PROVIDER_PREFIX } from '../shell/instances/refs';
import type { ProviderSnapshot } from '../database/results/types';
import type { EngineDeps, EngineInstance } from './deps';
import type { Stage } from './stages';
import type { SourceMeta } from './types';

export const MISSING_PROVIDER_LABEL = 'translation.manage.missingProvider';
const REFERENCE_PREFIXES = ['capability-ref:v', 'workflow-provider:v', 'host-provider:v'];

export function instanceOfSource(deps: EngineDeps, sourceId: string, stage?: Stage): EngineInstance | undefined {
  const ref = parseCapabilityRefKey(stage?.capabilityInstanceRefKey ?? sourceId);
  const instanceId = stage?.serviceInstanceId ?? (ref?.ownerType === 'service' ? ref.ownerId : sourceId);
  return deps.instances().find((i) => i.instanceId === instanceId);
}

/** The stage's capability name, else the instance's name; never a bare reference key. */
export function sourceLabel(deps: EngineDeps, sourceId: string, stage?: Stage): string {
  const entryName = deps.index.getEntry(stage?.capabilityInstanceRefKey ?? sourceId)?.capabilityDisplayModel.qualifiedCapabilityDisplayName;
  const label = stage?.capabilityDisplayName || entryName || instanceOfSource(deps, sourceId, stage)?.name || '';
  return label === '' || REFERENCE_PREFIXES.some((p) => label.startsWith(p)) ? MISSING_PROVIDER_LABEL : label;
}

export function buildSourceMeta(deps: EngineDeps, sourceId: string, stage?: Stage): SourceMeta {
  const label = sourceLabel(deps, sourceId, stage);
  const instance = instanceOfSource(deps, sourceId, stage);
  const extensionId = instance?.extensionId ?? deps.index.getEntry(sourceId)?.extensionId ?? '';
  const descriptor = extensionId ? deps.resolveDescriptor(extensionId) : null;
  const icon = stage?.icon ?? descriptor?.icon;
  return {
    id: sourceId,
    label,
    name: label,
    extensionId,
    ...(icon ? { icon } : {}),
    ...(descriptor?.permissions ? { permissions: [...descriptor.permissions] } : {}),
    status: 'ready',
  };
}

type ProviderSource = ProviderSnapshot['providerSource'];

function providerSourceOf(key: string): ProviderSource | null {
  if (parseCapabilityRefKey(key)) return 'service-capability';
  if (parseProviderRefId(key, WORKFLOW_PROVIDER_PREFIX) !== null) return 'workflow';
  if (parseProviderRefId(key, HOST_PROVIDER_PREFIX) !== null) return 'host';
  return null;
}

/** What a stored result records about the service that produced it. */
export function buildSourceProviderSnapshot(deps: EngineDeps, sourceId: string, stage?: Stage, label?: string | null): ProviderSnapshot {
  const providerRefKey = stage?.providerRefKey ?? stage?.capabilityInstanceRefKey ?? sourceId;
  const providerSource = providerSourceOf(providerRefKey);
  const instance = instanceOfSource(deps, sourceId, stage);
  if (!providerSource) {
    throw new Error(
      `translation-engine.buildSourceProviderSnapshot: cannot parse source provider as ProviderRefKey; sourceId="${sourceId}", ` +
        `providerRefKey="${providerRefKey}", stage=${stage?.id ?? '<none>'}, instanceId=${instance?.instanceId ?? '<none>'}`,
    );
  }
  const capabilityRefKey = stage?.capabilityInstanceRefKey ?? (parseCapabilityRefKey(sourceId) ? sourceId : null);
  const ref = capabilityRefKey ? parseCapabilityRefKey(capabilityRefKey) : null;
  const shownLabel = label === undefined ? sourceLabel(deps, sourceId, stage) : label;
  let providerMeta: Record<string, unknown>;
  if (providerSource === 'service-capability') {
    providerMeta = {
      source: providerSource,
      instanceId: instance?.instanceId ?? ref?.ownerId,
      ...(instance?.extensionId ? { extensionId: instance.extensionId } : {}),
      capabilityInstanceRefKey: capabilityRefKey,
      capabilityInstanceId: ref?.capabilityInstanceId,
    };
  } else if (providerSource === 'workflow') {
    providerMeta = { source: providerSource, workflowId: parseProviderRefId(providerRefKey, WORKFLOW_PROVIDER_PREFIX) };
  } else {
    providerMeta = { source: providerSource, providerId: parseProviderRefId(providerRefKey, HOST_PROVIDER_PREFIX) };
  }
  const snapshot = { providerRefKey, providerSource, providerLabel: shownLabel ?? null, providerMeta } as ProviderSnapshot;
  if (ref && capabilityRefKey) {
    const displayName = shownLabel ?? '';
    const ownerName = instance?.name || displayName;
    Object.assign(snapshot, {
      capabilityInstanceRefKey: capabilityRefKey,
      capabilityOwnerType: ref.ownerType,
      capabilityOwnerId: ref.ownerId,
      capabilityInstanceId: ref.capabilityInstanceId,
      capabilityKind: stage?.stage === 'detect' ? 'language-detection' : 'translation',
      capabilityOwnerDisplayName: ownerName,
      capabilityDisplayName: displayName,
      capabilityQualifiedDisplayName: displayName === ownerName ? displayName : `${ownerName} / ${displayName}`,
      capabilityDisplayState: 'current',
      capabilityDetailTarget:
        ref.ownerType === 'service' ? { type: 'service-capability-detail', serviceInstanceId: ref.ownerId, capabilityInstanceId: ref.capabilityInstanceId } : null,
    });
  }
  return snapshot;
}
