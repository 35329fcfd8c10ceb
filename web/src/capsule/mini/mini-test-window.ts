// Test set-up shared by the mini panel's tests: a light window host that
// answers the commands a mini show and dismissal send, the window machine at
// rest and an empty mini state.
import { installMockHost, type MockHost } from '../../shell/testing/mock-transport';
import { lightWindowMachine } from '../machine';
import { resetMiniForTests } from './mini-store';

type Handlers = Parameters<typeof installMockHost>[1];

export function restMiniWindow(extra: Handlers = {}): MockHost {
  const host = installMockHost('capsule', {
    set_light_window_acrylic: () => null,
    hide_window: () => null,
    set_window_no_activate: () => null,
    hide_ocr_word_highlight: () => null,
    ...extra,
  });
  while (lightWindowMachine.state !== 'idle') lightWindowMachine.to('idle');
  resetMiniForTests();
  return host;
}
