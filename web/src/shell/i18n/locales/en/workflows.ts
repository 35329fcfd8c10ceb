import type { TextTree } from '../../types';

export default {
  workflow: {
    title: 'Workflows',
    goToWorkflow: 'Go to workflow',
    empty: 'No workflow yet',
  },
  buttonPicker: {
    title: 'Choose a button',
    search: 'Search actions',
  },
  executablePool: {
    title: 'Available actions',
    empty: 'No action matches',
  },
} satisfies TextTree;
