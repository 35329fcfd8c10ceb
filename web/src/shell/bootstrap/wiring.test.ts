import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const installed = vi.hoisted(() => [] as string[]);

vi.mock('../analytics', () => ({ installAnalytics: () => installed.push('analytics'), initAnalytics: async () => {}, analyticsCommandService: {} }));
vi.mock('../feedback', () => ({ installFeedback: () => installed.push('feedback') }));
vi.mock('../updater', () => ({ installUpdater: () => installed.push('updater') }));
vi.mock('../../extension-host/pages', () => ({ ServicesPage: () => null, ExtensionsPage: () => null }));

import { setTransport } from '../../host';
import { useMainWindowIntegrations } from '../main-window/integrations';
import { startShellHost } from '../testing/shell-host';
import { loadStartModules } from './wiring';

beforeEach(async () => {
  installed.length = 0;
  await startShellHost();
});
afterEach(() => setTransport(null));

describe('start modules of the main bundle', () => {
  it('gives the main window its own parts and leaves them out of the translation and OCR windows', async () => {
    for (const path of ['/translation', '/ocr']) {
      await loadStartModules('main', path);
      expect(installed, path).toEqual([]);
      expect(useMainWindowIntegrations.getState().pages.services, path).toBeUndefined();
    }
    await loadStartModules('main', '/');
    expect([...installed].sort()).toEqual(['analytics', 'feedback', 'updater']);
    expect(useMainWindowIntegrations.getState().pages.services).toBeTypeOf('function');
  });
});

describe('start steps the modules provide', () => {
  it('provides the analytics start in the main window, and the sync registration and capsule layout services in the light window', async () => {
    const { resetStartServicesForTests, startService } = await import('./start-services');
    resetStartServicesForTests();
    await loadStartModules('main', '/translation');
    expect(startService('initAnalytics')).toBeUndefined();
    await loadStartModules('main', '/');
    expect(startService('initAnalytics')).toBeTypeOf('function');
    resetStartServicesForTests();
    await loadStartModules('light');
    expect(startService('registerExtensionSyncInstances')).toBeTypeOf('function');
    // The light window's own capsule group runs there, on the services the light bundle provides.
    const { serviceFunction } = await import('../../command-bus/registrations/services');
    for (const name of ['getLayout', 'getGroupCollapseState', 'toggleGroupCollapse']) {
      expect(() => serviceFunction(`capsule.${name}`, 'capsule', name)).not.toThrow();
    }
  });
});
