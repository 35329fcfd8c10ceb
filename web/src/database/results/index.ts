export * from './types';
export {
  lookupProcessingResult,
  upsertProcessingResult,
  recordRuntimeRun,
  getProcessingResultById,
  deleteProcessingResultById,
  listDistinctProcessingCapabilityInstanceRefKeys,
  deleteProcessingResultsByCapabilityInstanceRefKey,
  deleteTextSourceCascade,
} from './processingResults';
export { parseProcessingResultStatus, PROCESSING_RESULT_COLUMNS } from './records';
export {
  getGlobalRetention,
  getGlobalMaxEntries,
  resolveRetention,
  resolveMaxEntries,
  scheduleTranslationRetention,
  enforceTranslationRetention,
  type RetentionMode,
} from './retention';
export { summarizeResultItems, setResultItemFunctions, type ResultItemFunctions } from './resultItems';
