// Entry of main-light.html: arm the fatal overlay, then load and start the light module.
import { installFatalOverlay } from './shell/bootstrap/fatal-overlay';

installFatalOverlay(window);
import('./shell/bootstrap/light-start').then(
  (module) => void module.startLightBundle(),
  (error) => console.error('[bootstrap:entry] failed', error),
);
