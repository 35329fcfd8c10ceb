// The translation engine of the main window: targets, stages, the result
// stream, the cache and direct text translation.
export * from './types';
export * from './resultItems';
export * from './limits';
export * from './textCleanup';
export * from './targets';
export * from './workflows';
export { TranslationEngine, type TranslateArgs, type LookupWordsArgs, type TranslateProviderRefArgs, type TranslateAnswer } from './engine';
export type { TranslateTextArgs } from './translateText';
export type { EngineDeps, EngineInstance } from './deps';
export { getTranslationEngine, installTranslationEngine, setTranslationShowWindow, showTranslationNearCursor } from './setup';
