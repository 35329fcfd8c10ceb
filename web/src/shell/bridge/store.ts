// The settings and local stores as the shell's own areas use them.
export {
  storeGet,
  storeSet,
  storeSetOptimistic,
  storeSubscribe,
  storeFlush,
  useStoreValue,
  localGet,
  localSet,
  localSubscribe,
  useLocalValue,
  getMigrationHealth,
  subscribeMigrationHealth,
  type MigrationFailure,
} from '../store';
