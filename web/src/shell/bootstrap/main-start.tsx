// The start of the main bundle (index.html): the main, translation and OCR
// windows. The order of the steps, their conditions and their log lines are
// fixed; each step logs its own failure and the start goes on.
import { createRoot } from 'react-dom/client';

import { windowByLabel } from '../../host';
import { initLocalStore } from '../store/local-store';
import { initStore, storeGet } from '../store/settings-store';
import { announceMainCommandBusReady } from './command-bus-ready';
import { runDeferredChain } from './deferred-chain';
import { startHeartbeatTimers } from './heartbeat';
import { installPageGuards } from './page-guards';
import { PageTree } from './page-tree';
import { mainRoutePage, pageComponent } from './routes';
import { attempt, startInBackground, startSideEffects, startTexts } from './start-helpers';
import { runStartService } from './start-services';
import { createStepLog, msSincePageLoad, type StepLog } from './step-log';
import { loadStartModules, type Bundle } from './wiring';

export interface StartOptions {
  location?: Pick<Location, 'pathname' | 'search' | 'href'>;
  root?: HTMLElement | null;
  loadModules?: (bundle: Bundle, path?: string) => Promise<void>;
}

async function openStores(path: string): Promise<void> {
  const main = path === '/';
  const opening: Array<Promise<unknown>> = [];
  if (path !== '/screenshot') opening.push(initStore());
  if (path !== '/screenshot' && path !== '/capsule') {
    opening.push(initLocalStore(), runStartService('initInstanceStore'), runStartService('initCapabilityInstanceStore'));
  }
  if (main) opening.push(runStartService('initCredentialStore'));
  try {
    await Promise.all(opening);
    if (main) await runStartService('hydrateAccountStoreFromLocal');
  } catch (error) {
    console.error('Store initialization failed:', error);
    if (main) await attempt(() => runStartService('markAccountStoreHydrated'));
  }
}

async function closePrewarmedScreenshotWindow(step: StepLog): Promise<void> {
  try {
    await windowByLabel('screenshot-0').destroy();
  } catch (error) {
    // A window that does not exist needs no closing.
    if (!String(error).includes('not found')) console.error('[ocr-disabled] failed to close prewarm window:', error);
  }
  step('screenshot-0 prewarm window closed (OCR disabled)');
}

async function connectCommandBus(path: string, step: StepLog): Promise<void> {
  try {
    step('command-bus/register-all import start');
    await runStartService('registerAllCommandHandlers');
    await runStartService('registerSurfaceCommands');
    step('command-bus/register-all done');
    await runStartService('initCrossWindow');
    step('command-bus initCrossWindow done');
    if (path !== '/') return;
    await announceMainCommandBusReady();
    startHeartbeatTimers();
  } catch (error) {
    console.error('Command bus initialization failed:', error);
    return;
  }
  try {
    await runStartService('useTextsForCommandDescriptions');
    await runStartService('pushCommandCatalog');
    step('command catalogue pushed to host');
  } catch {
    // The catalogue is pushed again when the commands change.
  }
}

async function startPageAreas(path: string, step: StepLog): Promise<void> {
  if (path === '/') {
    setTimeout(() => void runDeferredChain(step), 0);
  } else if (path === '/ocr') {
    await attempt(async () => {
      await runStartService('listenForMetadataUpdates');
      await runStartService('initOcrRecognizerRegistry');
    }, 'OCR window init failed:');
  } else if (path === '/capsule') {
    await attempt(() => runStartService('listenForMetadataUpdates'));
  } else {
    await attempt(() => runStartService('listenForMetadataUpdates'));
    // `extension.syncInstances` came with every command group at the bus start.
    await attempt(() => runStartService('setupTranslationEvents'), 'Failed to setup translation events:');
  }
  if (path !== '/capsule') {
    await attempt(() => runStartService('initExecutableRegistry'), 'Failed to init executable registry:');
  }
}

export async function startMainBundle(options: StartOptions = {}): Promise<void> {
  const location = options.location ?? window.location;
  installPageGuards(window);
  console.info(`[bootstrap:module] static imports resolved @ ${msSincePageLoad()}ms from page load`);
  console.info(`[bootstrap:entry] file=main href=${location.href}`);
  const path = location.pathname;
  const page = mainRoutePage(path);
  const main = path === '/';

  const step = createStepLog(path);
  await attempt(() => (options.loadModules ?? loadStartModules)('main', path), '[bootstrap] failed to load start modules:');
  startInBackground('installConsoleMirror');

  step('start');
  await openStores(path);
  step('initStore done');

  if (main && storeGet('ocr.enabled') === false) await closePrewarmedScreenshotWindow(step);
  if (main) startInBackground('runEarlyGC', '[startup-gc] early GC failed:');
  startSideEffects(path === '/capsule' || path === '/screenshot');
  await startTexts(step);
  if (path !== '/screenshot') await attempt(() => runStartService('installPopupPositionLock'));

  createRoot(options.root ?? document.getElementById('root')!).render(<PageTree page={pageComponent(page)} mainPath={path} />);
  step('ReactDOM.render called');

  if (main) {
    startInBackground('refreshDesktopSession', '[account] startup session refresh failed');
    startInBackground('initDeepLinks', '[deep-link] init failed');
    setTimeout(() => startInBackground('initAnalytics', '[analytics] init failed'), 0);
  }
  if (path === '/screenshot') return;
  if (main) {
    const started = performance.now();
    const opened = await attempt(() => runStartService('initDb'), 'Database initialization failed:');
    if (opened) {
      step(`initDb done (+${Math.round(performance.now() - started)}ms)`);
      startInBackground('purgeExpiredExtensionStorage', '[extension-storage] purgeExpired failed:');
    }
  }
  await connectCommandBus(path, step);
  await startPageAreas(path, step);
}
