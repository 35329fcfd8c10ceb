// Texts of the translation engine: result and error messages of the services.
import type { TextTree } from '../../types';

export default {
  translation: {
    invalidExtensionOutput: 'サービスの出力を完全には表示できません',
    lookupFailed: '単語の検索に失敗しました',
    error: {
      unknown: '不明なエラー',
      empty: 'サービスの結果が空です',
    },
    manage: {
      missingProvider: '利用できないサービス',
    },
  },
  extensions: {
    error: {
      networkHostBlocked: 'サービスが許可されていないホストに接続しようとしました',
      networkPermissionMissing: 'サービスにはネットワーク権限が必要です',
      httpRequestFailed: 'ネットワーク経由でサービスに接続できませんでした',
    },
  },
} satisfies TextTree;
