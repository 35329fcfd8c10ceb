import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { drawerWidth } from './layout';
import { screenViewOf } from './sections';
import { resetShellForTests, sectionOfAddress, switchSection, useShellStore } from './shell-store';

beforeEach(() => resetShellForTests());

describe('navigation requests', () => {
  it('select the tab of the section they name', () => {
    switchSection('translation', 'history');
    expect(useShellStore.getState().tabs.translation).toBe('history');
    switchSection('settings', 'storage');
    expect(useShellStore.getState()).toMatchObject({ section: 'settings', tabs: { settings: 'storage', translation: 'history' } });
    switchSection('settings', 'bogus');
    expect(useShellStore.getState().tabs.settings).toBe('storage');
  });

  it.each([
    [{ kind: 'url', url: 'https://x.test/a.velnorext' }, 'deep-link'],
    [{ kind: 'file', filePath: '/tmp/a.velnorext', source: 'cli' }, 'file-association'],
    [{ kind: 'url', url: 'https://x.test/a.velnorext', source: 'manual' }, 'manual'],
  ] as const)('hand an install request %o to the extensions page as %s', (request, source) => {
    switchSection('extensions', null, { extensionInstallRequest: { ...request } });
    const state = useShellStore.getState();
    expect(state.meta?.extensionInstallRequest?.source).toBe(source);
    expect(state.metaSerial).toBe(1);
  });

  it('slide the new content in from below when it stands lower in the navigation', () => {
    switchSection('about');
    expect(useShellStore.getState().direction).toBe('up');
    switchSection('capsule');
    expect(useShellStore.getState().direction).toBe('down');
  });
});

describe('layout and screen names', () => {
  it('the drawer takes 82 % of the room, within its bounds', () => {
    const bounds = { min: 640, max: 960, contentMax: Number.POSITIVE_INFINITY };
    expect(drawerWidth(1100, 200, bounds)).toBeCloseTo((1100 - 201) * 0.82);
    expect(drawerWidth(2400, 200, bounds)).toBe(960);
    expect(drawerWidth(900, 200, bounds)).toBe(640);
    expect(drawerWidth(700, 200, bounds)).toBe(499);
    expect(drawerWidth(100, 200, bounds)).toBe(0);
  });

  it('names screens by section and tab', () => {
    expect(screenViewOf('ocr', 'history')).toEqual({ screen: 'main/ocr/history', params: { surface: 'main', section: 'ocr', tab: 'history' } });
    expect(screenViewOf('library', undefined)).toEqual({ screen: 'main/library', params: { surface: 'main', section: 'library' } });
  });
});

describe('the section in the page address', () => {
  afterEach(() => window.history.replaceState(null, '', '/'));

  it.each([
    ['#section=ocr', 'ocr'],
    ['#section=settings', 'settings'],
    ['#section=nowhere', null],
    ['#section=%E0%A4%A', null],
    ['#other', null],
    ['', null],
  ])('%s names %s', (hash, section) => {
    expect(sectionOfAddress(hash)).toBe(section);
  });

  it('follows each switch and is where a reloaded page starts', async () => {
    switchSection('ocr');
    expect(window.location.hash).toBe('#section=ocr');
    vi.resetModules();
    const reloaded = await import('./shell-store');
    expect(reloaded.useShellStore.getState().section).toBe('ocr');
  });
});
