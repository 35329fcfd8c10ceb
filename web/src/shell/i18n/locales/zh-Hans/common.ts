import type { TextTree } from '../../types';

export default {
  common: {
    action: {
      add: '添加',
      back: '返回',
      cancel: '取消',
      clear: '清空',
      close: '关闭',
      confirm: '确认',
      continue: '继续',
      copy: '复制',
      delete: '删除',
      manage: '管理',
      edit: '编辑',
      open: '打开',
      remove: '移除',
      reset: '重置',
      retry: '重试',
      save: '保存',
    },
    validation: {
      required: '此项为必填项',
      invalidNumber: '请输入数字',
      invalidUrl: '请输入以 http:// 或 https:// 开头的地址',
      outOfRange: '请输入 {{min}} 到 {{max}} 之间的值',
      clamped: '超出范围，已设为 {{value}}（允许 {{min}} 至 {{max}}）',
    },
    empty: {
      noData: '暂无内容',
      noResults: '没有结果',
    },
    count: {
      items_one: '{{count}} 项',
      items_other: '{{count}} 项',
    },
    badge: {
      default: '默认',
    },
    feedback: {
      copied: '已复制',
      saved: '已保存',
      error: '出了点问题，请重试。',
    },
    status: {
      loading: '加载中…',
      enabled: '已开启',
      disabled: '已关闭',
      deleted: '已删除',
      comingSoon: '即将推出',
    },
    processPicker: {
      title: '选择应用程序',
      placeholder: '添加进程名称',
      pickFromRunning: '从正在运行的应用中选择',
      browseExe: '浏览…',
      runningAppsTitle: '正在运行的应用程序',
      search: '搜索正在运行的应用程序',
      empty: '没有匹配的应用程序',
    },
  },
} satisfies TextTree;
