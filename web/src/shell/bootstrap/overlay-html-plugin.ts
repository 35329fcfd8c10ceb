// Build step for both HTML pages: the fatal overlay as the first script of
// the head, so that it is armed before any module runs. The asset packer
// hashes inline scripts into the content security policy.
import type { Plugin } from 'vite';

import { FATAL_OVERLAY_INLINE_SCRIPT } from './fatal-overlay';

export function fatalOverlayHtml(): Plugin {
  return {
    name: 'velnor-fatal-overlay',
    transformIndexHtml: {
      order: 'pre',
      handler: () => [{ tag: 'script', children: FATAL_OVERLAY_INLINE_SCRIPT, injectTo: 'head-prepend' }],
    },
  };
}
