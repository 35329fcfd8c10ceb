import type { TextTree } from '../../types';

export default {
  ocr: {
    title: '文字识别',
    error: {
      disabled: '文字识别已在设置中关闭。',
      captureInProgress: '上一次截图仍在进行中',
      noService: '未配置 OCR 能力',
    },
    captureFailedWithReason: '截图失败：{{reason}}',
  },
  nativeOcr: {
    languagePackMissing: '请使用软件包管理器安装 {{language}} 的 Tesseract 语言数据。',
  },
} satisfies TextTree;
