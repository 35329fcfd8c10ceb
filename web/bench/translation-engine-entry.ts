// What the translation engine benchmarks drive, bundled for Node by translation-engine.bench.mjs.
export { TranslationEngine } from '../src/translation-engine/engine';
export { ExtensionWorld, capId, refOf } from '../src/translation-engine/testing/extensionWorld';
export { createSqlJsHost } from '../src/database/testing/sqlJsHost';
export { initDb, resetClientDbStateForTests } from '../src/database/clientDb';
export { setTransport } from '../src/host';
export { lookupProcessingResult } from '../src/database/results/processingResults';
export { upsertTextSource } from '../src/translation-engine/cache';
