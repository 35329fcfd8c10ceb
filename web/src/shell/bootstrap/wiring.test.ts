import { describe, expect, it, vi } from 'vitest';

import type { PageId } from './routes';

// Which of the main window's own modules a page's start loads.
const loaded = vi.hoisted(() => new Set<string>());
vi.mock('../analytics', () => {
  loaded.add('analytics');
  return { installAnalytics: () => {}, analyticsCommandService: {} };
});
vi.mock('../updater', () => {
  loaded.add('updater');
  return { installUpdater: () => {} };
});
vi.mock('../feedback', () => {
  loaded.add('feedback');
  return { installFeedback: () => {} };
});

// A fresh module graph per case, with a host that answers nothing.
async function freshWiring(label: string) {
  vi.resetModules();
  loaded.clear();
  const host = await import('../../host');
  host.setTransport({
    invoke: async <T,>() => null as T,
    listen: async () => () => {},
    emit: async () => {},
    windowLabel: () => label,
  });
  return import('./wiring');
}

describe('start modules', () => {
  it.each<[PageId, string[]]>([
    ['home', ['analytics', 'feedback', 'updater']],
    ['translation', []],
    ['ocr', []],
  ])('the main bundle on %s loads %j of the main window page', async (page, expected) => {
    const { loadStartModules } = await freshWiring(page === 'home' ? 'main' : page);
    await loadStartModules('main', page);
    expect([...loaded].sort()).toEqual(expected);
  });

  it('the light bundle loads none of them', async () => {
    const { loadStartModules } = await freshWiring('capsule');
    await loadStartModules('light', 'capsule');
    expect([...loaded]).toEqual([]);
  });
});
