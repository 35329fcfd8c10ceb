import type { TextTree } from '../../types';

export default {
  services: {
    title: 'Services',
    empty: 'No service is set up yet',
  },
  extensions: {
    title: 'Extensions',
    unsavedChangesTitle: 'Discard unsaved changes?',
    unsavedChangesDescription: 'Your changes to this extension have not been saved and will be lost.',
    unsavedChangesDiscard: 'Discard changes',
  },
  marketplace: {
    serviceCount_one: '{{count}} service',
    serviceCount_other: '{{count}} services',
  },
  activation: {
    always: 'Always active',
    onDemand: 'Activated when used',
  },
} satisfies TextTree;
