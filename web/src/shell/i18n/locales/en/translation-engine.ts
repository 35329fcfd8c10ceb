// Texts of the translation engine: result and error messages of the services.
import type { TextTree } from '../../types';

export default {
  translation: {
    invalidExtensionOutput: 'The service returned output that could not be fully shown',
    lookupFailed: 'Word lookup failed',
    error: {
      unknown: 'Unknown error',
      empty: 'The service returned an empty result',
    },
    manage: {
      missingProvider: 'Unavailable service',
    },
  },
  extensions: {
    error: {
      networkHostBlocked: 'The service tried to reach a host it is not allowed to use',
      networkPermissionMissing: 'The service needs the network permission',
      httpRequestFailed: 'The service could not be reached over the network',
    },
  },
} satisfies TextTree;
