// Records of the processing results service.

export type ProviderSource = 'service-capability' | 'workflow' | 'host';
export type ProcessingStatus = 'done' | 'error';

export interface ProviderMeta {
  source?: string;
  extensionId?: string;
  instanceId?: string;
  [field: string]: unknown;
}

/** The provider that produced a result. */
export interface ProviderSnapshot {
  providerRefKey: string;
  providerSource: ProviderSource;
  providerLabel?: string | null;
  providerMeta?: ProviderMeta | null;
  capabilityInstanceRefKey: string;
  capabilityOwnerType: string;
  capabilityOwnerId: string;
  capabilityInstanceId: string;
  capabilityKind: string;
  capabilityOwnerDisplayName?: string | null;
  capabilityDisplayName: string;
  capabilityQualifiedDisplayName: string;
  capabilityDisplayState: string;
  capabilityDetailTarget?: Record<string, unknown> | null;
}

/** What identifies one cached result. */
export interface ProcessingResultCacheKey {
  sourceId: string;
  sourceLang?: string | null;
  targetLang: string | null;
  providerRefKey: string;
  capabilityInstanceRefKey: string;
  operation: string;
  contextSourceId?: string | null;
  configHash?: string | null;
}

export interface UpsertProcessingResultInput extends ProcessingResultCacheKey {
  providerSnapshot: ProviderSnapshot;
  status?: ProcessingStatus;
  resultItems?: unknown[] | null;
  resultText?: string;
  failure?: Record<string, unknown> | null;
  durationMs?: number | null;
  correlationId?: string;
  forceRefresh?: boolean;
}

export interface UpsertProcessingResultOutput {
  rowId: string;
  isNew: boolean;
}

export interface RuntimeRunInput {
  correlationId: string;
  sourceId: string;
  processingResultId: string;
  operation: string;
  executionPath: 'cache' | 'runtime';
  outcome: 'success' | 'error';
  endedAtMs: number;
  durationMs: number | null;
  providerSnapshot: ProviderSnapshot;
}

/** One `processing_results` row as the service answers it. */
export interface ProcessingResultRecord {
  id: string;
  sourceId: string;
  sourceLang: string | null;
  targetLang: string | null;
  contextSourceId: string | null;
  operation: string;
  providerRefKey: string;
  providerSource: ProviderSource;
  providerLabel: string | null;
  providerMeta: unknown;
  capabilityInstanceRefKey: string | null;
  capabilityOwnerType: string | null;
  capabilityOwnerId: string | null;
  capabilityInstanceId: string | null;
  capabilityKind: string | null;
  capabilityOwnerDisplayName: string | null;
  capabilityDisplayName: string | null;
  capabilityQualifiedDisplayName: string | null;
  capabilityDisplayState: string | null;
  capabilityDetailTarget: unknown;
  resultItems: unknown[] | null;
  resultText: string | null;
  failure: unknown;
  configHash: string | null;
  status: ProcessingStatus;
  createdAt: number;
  lastAccessedAt: number;
}
