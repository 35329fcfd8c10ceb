// Texts of the translation engine: result and error messages of the services.
import type { TextTree } from '../../types';

export default {
  translation: {
    invalidExtensionOutput: '服务返回的内容无法完整显示',
    lookupFailed: '查词失败',
    error: {
      unknown: '未知错误',
      empty: '服务返回了空结果',
    },
    manage: {
      missingProvider: '不可用的服务',
    },
  },
  extensions: {
    error: {
      networkHostBlocked: '服务尝试访问未被允许的主机',
      networkPermissionMissing: '服务需要网络权限',
      httpRequestFailed: '无法通过网络连接到服务',
    },
  },
} satisfies TextTree;
