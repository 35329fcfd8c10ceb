import type { TextTree } from '../../types';

export default {
  services: {
    title: 'サービス',
    empty: 'まだサービスが設定されていません',
  },
  extensions: {
    title: '拡張機能',
    unsavedChangesTitle: '保存していない変更を破棄しますか？',
    unsavedChangesDescription: 'この拡張機能への変更は保存されておらず、移動すると失われます。',
    unsavedChangesDiscard: '変更を破棄',
  },
  marketplace: {
    serviceCount_one: '{{count}} 個のサービス',
    serviceCount_other: '{{count}} 個のサービス',
  },
  activation: {
    always: '常に有効',
    onDemand: '使用時に有効',
  },
} satisfies TextTree;
