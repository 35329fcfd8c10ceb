import type { TextTree } from '../../types';

export default {
  common: {
    action: {
      add: '新增',
      back: '返回',
      cancel: '取消',
      clear: '清除',
      close: '關閉',
      confirm: '確認',
      continue: '繼續',
      copy: '複製',
      delete: '刪除',
      manage: '管理',
      edit: '編輯',
      open: '開啟',
      remove: '移除',
      reset: '重設',
      retry: '重試',
      save: '儲存',
    },
    validation: {
      required: '此欄位為必填',
      invalidNumber: '請輸入數字',
      invalidUrl: '請輸入以 http:// 或 https:// 開頭的位址',
      outOfRange: '請輸入 {{min}} 到 {{max}} 之間的值',
      clamped: '超出範圍，已設為 {{value}}（允許 {{min}} 至 {{max}}）',
    },
    empty: {
      noData: '目前沒有內容',
      noResults: '沒有結果',
    },
    count: {
      items_one: '{{count}} 項',
      items_other: '{{count}} 項',
    },
    badge: {
      default: '預設',
    },
    feedback: {
      copied: '已複製',
      saved: '已儲存',
      error: '發生問題，請再試一次。',
    },
    status: {
      loading: '載入中…',
      enabled: '已開啟',
      disabled: '已關閉',
      deleted: '已刪除',
      comingSoon: '即將推出',
    },
    processPicker: {
      title: '選擇應用程式',
      placeholder: '新增處理程序名稱',
      pickFromRunning: '從執行中的應用程式選擇',
      browseExe: '瀏覽…',
      runningAppsTitle: '執行中的應用程式',
      search: '搜尋執行中的應用程式',
      empty: '沒有符合的應用程式',
    },
  },
} satisfies TextTree;
