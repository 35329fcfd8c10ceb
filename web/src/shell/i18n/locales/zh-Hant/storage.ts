import type { TextTree } from '../../types';

export default {
  storage: {
    retention: {
      label: '歷史記錄保留',
      none: '不保留',
      limited: '保留最近的記錄',
      unlimited: '全部保留',
    },
    summary: {
      title: '儲存空間用量',
      total: '總計：{{size}}',
      noUsage: '目前沒有儲存任何資料。',
      translationHistory: '翻譯歷史',
      ocrHistory: 'OCR 歷史',
      serviceStorage: '服務儲存空間',
    },
    count: {
      entries_one: '{{count}} 筆記錄',
      entries_other: '{{count}} 筆記錄',
      captures_one: '{{count}} 張擷圖',
      captures_other: '{{count}} 張擷圖',
    },
    clear: {
      historyConfirm: '刪除「{{name}}」的歷史記錄？此動作無法復原。',
      success: '歷史記錄已刪除。',
      failed: '無法刪除歷史記錄。',
    },
    management: {
      historyTitle: '歷史記錄儲存空間',
      historyDescription: '依服務和功能分類的翻譯歷史',
      ocrTitle: 'OCR 歷史',
      ocrDescription: '文字辨識保存的螢幕擷圖',
      serviceTitle: '服務儲存空間',
      serviceDescription: '擴充功能和服務保存的資料與檔案',
      loadFailed: '無法讀取儲存空間用量。',
      ocrHistoryConfirm: '刪除所有 OCR 擷圖？此動作無法復原。',
      clearExtensionConfirm: '刪除「{{name}}」保存的資料？此動作無法復原。',
      noHistories: '沒有保存的歷史記錄。',
      clearAll: '全部刪除',
      openHistorySettings: '歷史記錄設定',
      goToTranslationHistory: '翻譯歷史設定',
      goToOcrHistory: 'OCR 歷史設定',
      openOwner: '開啟',
      ownerHost: '內建',
      ownerWorkflow: '工作流程「{{name}}」',
    },
  },
} satisfies TextTree;
