import type { TextTree } from '../../types';

export default {
  storage: {
    retention: {
      label: 'History retention',
      none: 'Do not keep',
      limited: 'Keep the latest entries',
      unlimited: 'Keep everything',
    },
    summary: {
      title: 'Storage usage',
      total: 'Total: {{size}}',
      noUsage: 'Nothing is stored yet.',
      translationHistory: 'Translation history',
      ocrHistory: 'OCR history',
      serviceStorage: 'Service storage',
    },
    count: {
      entries_one: '{{count}} entry',
      entries_other: '{{count}} entries',
      captures_one: '{{count}} capture',
      captures_other: '{{count}} captures',
    },
    clear: {
      historyConfirm: 'Delete the history of {{name}}? This cannot be undone.',
      success: 'History deleted.',
      failed: 'The history could not be deleted.',
    },
    management: {
      historyTitle: 'History storage',
      historyDescription: 'Translation history by service and capability',
      ocrTitle: 'OCR history',
      ocrDescription: 'Screen captures kept by text recognition',
      serviceTitle: 'Service storage',
      serviceDescription: 'Data and files that extensions and services keep',
      loadFailed: 'Storage usage could not be loaded.',
      ocrHistoryConfirm: 'Delete all OCR captures? This cannot be undone.',
      clearExtensionConfirm: 'Delete the stored data of {{name}}? This cannot be undone.',
      noHistories: 'No history is stored.',
      clearAll: 'Delete all',
      openHistorySettings: 'History settings',
      goToTranslationHistory: 'Translation history settings',
      goToOcrHistory: 'OCR history settings',
      openOwner: 'Open',
      ownerHost: 'Built-in',
      ownerWorkflow: 'Workflow {{name}}',
    },
  },
} satisfies TextTree;
