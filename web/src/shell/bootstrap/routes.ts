// Which page a window shows: the main bundle routes by path, the light bundle
// by its `w` query parameter (or its path when that is missing or empty).
// Every page is loaded lazily, one chunk per page.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

export type PageId = 'home' | 'translation' | 'capsule' | 'screenshot' | 'ocr';

const MAIN_ROUTES: Record<string, PageId> = {
  '/': 'home',
  '/translation': 'translation',
  '/capsule': 'capsule',
  '/screenshot': 'screenshot',
  '/ocr': 'ocr',
};

/** The page of the main bundle at a path; any other path shows home. */
export function mainRoutePage(pathname: string): PageId {
  return MAIN_ROUTES[pathname] ?? 'home';
}

/** The light bundle's route: "/" + `w` when it is present and not empty, else the path. */
export function lightRoute(location: Pick<Location, 'pathname' | 'search'>): string {
  const w = new URLSearchParams(location.search).get('w');
  return w ? `/${w}` : location.pathname;
}

/** The page of a light route: "/screenshot" is the screenshot page, any other the capsule page. */
export function lightRoutePage(route: string): PageId {
  return route === '/screenshot' ? 'screenshot' : 'capsule';
}

type PageModule = { default: ComponentType };

const PAGE_LOADERS: Record<PageId, () => Promise<PageModule>> = {
  home: () => import('../main-window').then((m) => ({ default: m.MainWindowApp })),
  translation: () => import('../../translation-panel/TranslationPanelPage').then((m) => ({ default: m.TranslationPanelPage })),
  capsule: () => import('../../capsule/CapsulePage').then((m) => ({ default: m.CapsulePage })),
  screenshot: () => import('../../screenshot/ScreenshotOverlay').then((m) => ({ default: m.ScreenshotOverlay })),
  ocr: () => import('../../ocr/window/OcrWindowPage').then((m) => ({ default: m.OcrWindowPage })),
};

const lazyPages = new Map<PageId, LazyExoticComponent<ComponentType>>();

export function pageComponent(page: PageId): LazyExoticComponent<ComponentType> {
  let component = lazyPages.get(page);
  if (!component) {
    component = lazy(PAGE_LOADERS[page]);
    lazyPages.set(page, component);
  }
  return component;
}
