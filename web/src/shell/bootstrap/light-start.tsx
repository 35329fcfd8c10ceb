// The start of the light bundle (main-light.html): the light window `capsule`
// and the screenshot overlay windows.
import { createRoot } from 'react-dom/client';

import { initLocalStore } from '../store/local-store';
import { initStore } from '../store/settings-store';
import { installPageGuards } from './page-guards';
import { PageTree } from './page-tree';
import { lightRoute, lightRoutePage, pageComponent } from './routes';
import { attempt, startInBackground, startSideEffects, startTexts } from './start-helpers';
import { runStartService } from './start-services';
import { createStepLog, msSincePageLoad } from './step-log';
import { loadStartModules } from './wiring';
import type { StartOptions } from './main-start';

function startCapsuleAreas(): void {
  startInBackground('registerExtensionSyncInstances', '[capsule] failed to register extension.syncInstances handler:');
  startInBackground('listenForMetadataUpdates', '[capsule] failed to listen for metadata updates:');
  startInBackground('initExecutableRegistry', 'Failed to init executable registry:');
  startInBackground('registerWindowShowToast', '[capsule] failed to register window.showToast handler:');
  startInBackground('registerDebugWindowCommands');
}

export async function startLightBundle(options: StartOptions = {}): Promise<void> {
  const location = options.location ?? window.location;
  installPageGuards(window);
  console.info(`[bootstrap:module] static imports resolved @ ${msSincePageLoad()}ms from page load`);
  console.info(`[bootstrap:entry] file=main-light href=${location.href}`);
  const route = lightRoute(location);
  const screenshot = route === '/screenshot';
  const capsule = route === '/capsule';

  const step = createStepLog(route);
  await attempt(() => (options.loadModules ?? loadStartModules)('light'), '[bootstrap] failed to load start modules:');
  startInBackground('installConsoleMirror');
  step('start');

  if (!screenshot) {
    if (await attempt(() => initStore(), 'Store initialization failed:')) step('initStore done');
    if (capsule && (await attempt(() => initLocalStore(), 'Local store initialization failed:'))) step('initLocalStore done');
    startSideEffects(false);
  }

  await startTexts(step);
  createRoot(options.root ?? document.getElementById('root')!).render(<PageTree page={pageComponent(lightRoutePage(route))} />);
  step('ReactDOM.render called');

  if (screenshot) {
    await attempt(async () => {
      await runStartService('initCrossWindow');
      await runStartService('registerDebugWindowCommands');
    });
    return;
  }
  if (capsule) {
    const registered = await attempt(async () => {
      await runStartService('registerCapsuleTargetCommands');
      await runStartService('registerSurfaceCommands');
    }, '[capsule] failed to register target commands before command-bus init:');
    if (registered) step('capsule target commands registered');
  }
  if (await attempt(() => runStartService('initCrossWindow'), 'Command bus init failed:')) {
    step('command-bus initCrossWindow done');
  }
  if (capsule) startCapsuleAreas();
}
