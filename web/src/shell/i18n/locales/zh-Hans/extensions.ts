import type { TextTree } from '../../types';

export default {
  services: {
    title: '服务',
    empty: '尚未设置任何服务',
  },
  extensions: {
    title: '扩展',
    unsavedChangesTitle: '放弃未保存的更改？',
    unsavedChangesDescription: '你对此扩展的更改尚未保存，离开后将会丢失。',
    unsavedChangesDiscard: '放弃更改',
  },
  marketplace: {
    serviceCount_one: '{{count}} 个服务',
    serviceCount_other: '{{count}} 个服务',
  },
  activation: {
    always: '始终启用',
    onDemand: '使用时启用',
  },
} satisfies TextTree;
