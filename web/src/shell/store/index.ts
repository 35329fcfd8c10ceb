// The settings store layer: store files, their adapter, migrations and health,
// and the settings and local facades.
export {
  initStore,
  ensureStoreInitialized,
  isStoreInitialized,
  storeGet,
  storeSet,
  storeSetOptimistic,
  storeDelete,
  storeFlush,
  storeSubscribe,
  useStoreValue,
  settingsStoreIdle,
  DEFAULTS,
  SETTINGS_SCHEMA_VERSION,
  SETTINGS_MIGRATIONS,
  SETTINGS_FILE,
  type SettingsStoreOptions,
} from './settings-store';
export {
  initLocalStore,
  isLocalStoreInitialized,
  localGet,
  localSet,
  localFlush,
  localSubscribe,
  useLocalValue,
  localStoreIdle,
  normalizeLocalValue,
  isLocalAppLogLevel,
  LOCAL_APP_LOG_LEVELS,
  LOCAL_DEFAULTS,
  LOCAL_SCHEMA_VERSION,
  LOCAL_MIGRATIONS,
  LOCAL_FILE,
  type LocalStoreOptions,
} from './local-store';
export {
  KvStoreAdapter,
  SAVE_DEBOUNCE_MS,
  SNAPSHOT_ATTEMPTS,
  type ChangeCallback,
  type KvAdapterOptions,
  type StoreEntries,
  type StoreSnapshot,
} from './kv-adapter';
export { ChangeFollower, type FollowTarget } from './follow-changes';
export { runStoreMigrations, type MigrationOptions, type StoreMigration } from './migrations';
export {
  getMigrationHealth,
  recordMigrationFailure,
  subscribeMigrationHealth,
  type MigrationFailure,
  type MigrationFailureKind,
  type MigrationHealth,
} from './migration-health';
export { MutationLock, TaskQueue, mutationLockName, createMemoryLockManager, WEB_LOCKS_REQUIRED, type LockManagerLike } from './mutation-lock';
export {
  STORE_BASELINE_GENERATION,
  assertDataKey,
  commitKeyFor,
  isMutationCommit,
  isReservedKey,
  isStoreEnvelope,
  readStoreKey,
  visibleEntries,
  type MutationCommit,
  type StoreEnvelope,
} from './records';
export {
  STORE_CHANGE_EVENT,
  createStoreServiceClient,
  hostStoreService,
  storeFilePath,
  type StoreChange,
  type StoreServiceClient,
} from './store-service';
