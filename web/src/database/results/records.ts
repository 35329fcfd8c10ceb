// Reading `processing_results` rows: the 27 columns every read selects and
// their conversion into records.
import { CAPABILITY_COLUMNS } from '../capabilityColumns';
import { resultItemFunctions } from './resultItems';
import type { ProcessingResultRecord, ProcessingStatus, ProviderSource } from './types';

export const PROCESSING_RESULT_COLUMNS = [
  'id',
  'source_id',
  'source_lang',
  'target_lang',
  'context_source_id',
  'operation',
  'provider_ref_key',
  'provider_source',
  'provider_label',
  'provider_meta_json',
  ...CAPABILITY_COLUMNS,
  'result_items_json',
  'result_text',
  'failure_json',
  'config_hash',
  'outcome',
  'created_at',
  'last_accessed_at',
] as const;

export const PROCESSING_RESULT_SELECT = PROCESSING_RESULT_COLUMNS.join(', ');

export type ProcessingResultRow = Record<(typeof PROCESSING_RESULT_COLUMNS)[number], unknown>;

const PROVIDER_SOURCES: readonly string[] = ['service-capability', 'workflow', 'host'];

/** "error" stays "error"; every other outcome is "done". */
export function parseProcessingResultStatus(outcome: unknown): ProcessingStatus {
  return outcome === 'error' ? 'error' : 'done';
}

/** Parsed JSON text; null for NULL or empty text, `fallback` (with a warning) when unreadable. */
export function parseJsonColumn<T>(text: unknown, warning: string, fallback: T): unknown {
  if (typeof text !== 'string' || text === '') return null;
  try {
    return JSON.parse(text);
  } catch (error) {
    console.warn(warning, error);
    return fallback;
  }
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function providerSourceOf(value: unknown): ProviderSource {
  if (typeof value === 'string' && PROVIDER_SOURCES.includes(value)) return value as ProviderSource;
  throw new Error(`processing-results: unknown provider_source "${String(value)}"`);
}

function resultItemsOf(text: unknown): unknown[] | null {
  const parsed = parseJsonColumn(text, '[history] result_items JSON parse failed:', null);
  if (parsed === null) return null;
  return resultItemFunctions().normalizeResultItems(parsed);
}

export function toProcessingResultRecord(row: ProcessingResultRow): ProcessingResultRecord {
  return {
    id: row.id as string,
    sourceId: row.source_id as string,
    sourceLang: textOrNull(row.source_lang),
    targetLang: textOrNull(row.target_lang),
    contextSourceId: textOrNull(row.context_source_id),
    operation: row.operation as string,
    providerRefKey: row.provider_ref_key as string,
    providerSource: providerSourceOf(row.provider_source),
    providerLabel: textOrNull(row.provider_label),
    providerMeta: parseJsonColumn(row.provider_meta_json, '[history] provider_meta_json parse failed:', null),
    capabilityInstanceRefKey: textOrNull(row.capability_instance_ref_key),
    capabilityOwnerType: textOrNull(row.capability_owner_type),
    capabilityOwnerId: textOrNull(row.capability_owner_id),
    capabilityInstanceId: textOrNull(row.capability_instance_id),
    capabilityKind: textOrNull(row.capability_kind),
    capabilityOwnerDisplayName: textOrNull(row.capability_owner_display_name),
    capabilityDisplayName: textOrNull(row.capability_display_name),
    capabilityQualifiedDisplayName: textOrNull(row.capability_qualified_display_name),
    capabilityDisplayState: textOrNull(row.capability_display_state),
    capabilityDetailTarget: parseJsonColumn(
      row.capability_detail_target_json,
      '[history] capability_detail_target_json parse failed:',
      null,
    ),
    resultItems: resultItemsOf(row.result_items_json),
    resultText: textOrNull(row.result_text),
    failure: parseJsonColumn(row.failure_json, '[history] failure_json parse failed:', {
      message: 'translation.error.unknown',
    }),
    configHash: textOrNull(row.config_hash),
    status: parseProcessingResultStatus(row.outcome),
    createdAt: row.created_at as number,
    lastAccessedAt: row.last_accessed_at as number,
  };
}
