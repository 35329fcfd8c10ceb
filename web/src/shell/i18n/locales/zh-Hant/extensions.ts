import type { TextTree } from '../../types';

export default {
  services: {
    title: '服務',
    empty: '尚未設定任何服務',
  },
  extensions: {
    title: '擴充功能',
    unsavedChangesTitle: '捨棄未儲存的變更？',
    unsavedChangesDescription: '你對此擴充功能的變更尚未儲存，離開後將會遺失。',
    unsavedChangesDiscard: '捨棄變更',
  },
  marketplace: {
    serviceCount_one: '{{count}} 個服務',
    serviceCount_other: '{{count}} 個服務',
  },
  activation: {
    always: '一律啟用',
    onDemand: '使用時啟用',
  },
} satisfies TextTree;
