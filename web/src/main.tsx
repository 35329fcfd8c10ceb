// Entry of index.html: arm the fatal overlay, then load and start the main module.
import { installFatalOverlay } from './shell/bootstrap/fatal-overlay';

installFatalOverlay(window);
import('./shell/bootstrap/main-start').then(
  (module) => void module.startMainBundle(),
  (error) => console.error('[bootstrap:entry] failed', error),
);
