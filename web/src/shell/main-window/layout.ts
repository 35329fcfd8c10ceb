// Layout variables of the main window: where the content starts and how wide
// a drawer over it may be.

export const NAV_WIDTH_MIN = 140;
export const NAV_WIDTH_MAX = 250;
export const NAV_WIDTH_DEFAULT = 200;
export const DRAWER_FACTOR = 0.82;
export const DRAWER_MIN_DEFAULT = 640;
export const DRAWER_MAX_DEFAULT = 960;

export function clampNavWidth(width: unknown): number {
  const value = typeof width === 'number' && Number.isFinite(width) ? width : NAV_WIDTH_DEFAULT;
  return Math.round(Math.min(NAV_WIDTH_MAX, Math.max(NAV_WIDTH_MIN, value)));
}

export interface DrawerBounds {
  min: number;
  max: number;
  contentMax: number;
}

export function drawerWidth(windowWidth: number, navWidth: number, bounds: DrawerBounds): number {
  const available = Math.max(0, windowWidth - (navWidth + 1));
  return Math.min(available, Math.min(bounds.max, Math.max(bounds.min, Math.min(available, bounds.contentMax) * DRAWER_FACTOR)));
}

function pixelVariable(style: CSSStyleDeclaration, name: string, fallback: number): number {
  const value = Number.parseFloat(style.getPropertyValue(name));
  return Number.isFinite(value) ? value : fallback;
}

export function readDrawerBounds(root: HTMLElement = document.documentElement): DrawerBounds {
  const style = getComputedStyle(root);
  return {
    min: pixelVariable(style, '--app-main-drawer-min-width', DRAWER_MIN_DEFAULT),
    max: pixelVariable(style, '--app-main-drawer-max-width', DRAWER_MAX_DEFAULT),
    contentMax: pixelVariable(style, '--app-main-content-max-width', Number.POSITIVE_INFINITY),
  };
}

export function applyLayoutVariables(navWidth: number, root: HTMLElement = document.documentElement): void {
  const drawer = drawerWidth(window.innerWidth, navWidth, readDrawerBounds(root));
  root.style.setProperty('--app-main-content-left', `${navWidth + 1}px`);
  root.style.setProperty('--app-main-drawer-width', `${drawer}px`);
}

export function removeLayoutVariables(root: HTMLElement = document.documentElement): void {
  root.style.removeProperty('--app-main-content-left');
  root.style.removeProperty('--app-main-drawer-width');
}
