import type { TextTree } from '../../types';

export default {
  common: {
    action: {
      add: 'Add',
      back: 'Back',
      cancel: 'Cancel',
      clear: 'Clear',
      close: 'Close',
      confirm: 'Confirm',
      continue: 'Continue',
      copy: 'Copy',
      delete: 'Delete',
      manage: 'Manage',
      edit: 'Edit',
      open: 'Open',
      remove: 'Remove',
      reset: 'Reset',
      retry: 'Retry',
      save: 'Save',
    },
    validation: {
      required: 'This field is required',
      invalidNumber: 'Enter a number',
      invalidUrl: 'Enter a web address starting with http:// or https://',
      outOfRange: 'Enter a value between {{min}} and {{max}}',
      clamped: 'Out of range: set to {{value}} (allowed {{min}} to {{max}})',
    },
    empty: {
      noData: 'Nothing here yet',
      noResults: 'No results',
    },
    count: {
      items_one: '{{count}} item',
      items_other: '{{count}} items',
    },
    badge: {
      default: 'Default',
    },
    feedback: {
      copied: 'Copied',
      saved: 'Saved',
      error: 'Something went wrong. Please try again.',
    },
    status: {
      loading: 'Loading…',
      enabled: 'On',
      disabled: 'Off',
      deleted: 'Deleted',
      comingSoon: 'Coming soon',
    },
    processPicker: {
      title: 'Choose an application',
      placeholder: 'Add a process name',
      pickFromRunning: 'Pick from running apps',
      browseExe: 'Browse…',
      runningAppsTitle: 'Running applications',
      search: 'Search running applications',
      empty: 'No matching application',
    },
  },
} satisfies TextTree;
