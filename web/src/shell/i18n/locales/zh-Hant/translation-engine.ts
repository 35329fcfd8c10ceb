// Texts of the translation engine: result and error messages of the services.
import type { TextTree } from '../../types';

export default {
  translation: {
    invalidExtensionOutput: '服務傳回的內容無法完整顯示',
    lookupFailed: '查詞失敗',
    error: {
      unknown: '未知錯誤',
      empty: '服務傳回了空結果',
    },
    manage: {
      missingProvider: '無法使用的服務',
    },
  },
  extensions: {
    error: {
      networkHostBlocked: '服務嘗試存取未被允許的主機',
      networkPermissionMissing: '服務需要網路權限',
      httpRequestFailed: '無法透過網路連線到服務',
    },
  },
} satisfies TextTree;
