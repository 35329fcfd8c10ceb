import type { TextTree } from '../../types';

export default {
  storage: {
    retention: {
      label: '历史记录保留',
      none: '不保留',
      limited: '保留最近的记录',
      unlimited: '全部保留',
    },
    summary: {
      title: '存储用量',
      total: '总计：{{size}}',
      noUsage: '暂无存储的数据。',
      translationHistory: '翻译历史',
      ocrHistory: 'OCR 历史',
      serviceStorage: '服务存储',
    },
    count: {
      entries_one: '{{count}} 条记录',
      entries_other: '{{count}} 条记录',
      captures_one: '{{count}} 张截图',
      captures_other: '{{count}} 张截图',
    },
    clear: {
      historyConfirm: '删除「{{name}}」的历史记录？此操作无法撤销。',
      success: '历史记录已删除。',
      failed: '无法删除历史记录。',
    },
    management: {
      historyTitle: '历史记录存储',
      historyDescription: '按服务和能力分类的翻译历史',
      ocrTitle: 'OCR 历史',
      ocrDescription: '文字识别保存的屏幕截图',
      serviceTitle: '服务存储',
      serviceDescription: '扩展和服务保存的数据与文件',
      loadFailed: '无法读取存储用量。',
      ocrHistoryConfirm: '删除全部 OCR 截图？此操作无法撤销。',
      clearExtensionConfirm: '删除「{{name}}」保存的数据？此操作无法撤销。',
      noHistories: '没有保存的历史记录。',
      clearAll: '全部删除',
      openHistorySettings: '历史记录设置',
      goToTranslationHistory: '翻译历史设置',
      goToOcrHistory: 'OCR 历史设置',
      openOwner: '打开',
      ownerHost: '内置',
      ownerWorkflow: '工作流「{{name}}」',
    },
  },
} satisfies TextTree;
