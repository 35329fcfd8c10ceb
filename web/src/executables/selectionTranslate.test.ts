import { beforeEach, describe, expect, it, vi } from 'vitest';
import { BUILTIN_ACTIONS } from './builtinActions';

const executed: string[] = [];
let capsuleVisible = false;
vi.mock('../command-bus', () => ({
  commandBus: {
    execute: async (command: string) => {
      executed.push(command);
      return command === 'capsule.getState' ? { visible: capsuleVisible } : null;
    },
  },
}));
vi.mock('../host', () => ({
  currentWindowLabel: () => 'main',
  emitTo: async () => {},
  invoke: async () => ({ visible: false }),
}));
vi.mock('../shell/store/settings-store', () => ({ storeGet: () => undefined }));

beforeEach(() => {
  executed.length = 0;
});

describe('the selection shortcut', () => {
  it.each([
    ['hides a capsule still up before the panel opens', true, ['capsule.getState', 'capsule.hide', 'translate.panel.translateText']],
    ['leaves the light window alone without a capsule', false, ['capsule.getState', 'translate.panel.translateText']],
  ])('%s', async (_name, visible, expected) => {
    capsuleVisible = visible;
    await BUILTIN_ACTIONS['app:translation/selection-translate']({ text: 'a selected sentence', params: {} });
    expect(executed).toEqual(expected);
  });
});
