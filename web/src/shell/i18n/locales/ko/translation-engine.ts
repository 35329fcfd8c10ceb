// Texts of the translation engine: result and error messages of the services.
import type { TextTree } from '../../types';

export default {
  translation: {
    invalidExtensionOutput: '서비스 출력을 모두 표시할 수 없습니다',
    lookupFailed: '단어 조회에 실패했습니다',
    error: {
      unknown: '알 수 없는 오류',
      empty: '서비스 결과가 비어 있습니다',
    },
    manage: {
      missingProvider: '사용할 수 없는 서비스',
    },
  },
  extensions: {
    error: {
      networkHostBlocked: '서비스가 허용되지 않은 호스트에 접속하려고 했습니다',
      networkPermissionMissing: '서비스에 네트워크 권한이 필요합니다',
      httpRequestFailed: '네트워크로 서비스에 연결할 수 없습니다',
    },
  },
} satisfies TextTree;
