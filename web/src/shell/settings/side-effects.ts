// Effects that follow a few settings in every page: the floating windows'
// background opacity (style variables of the document root) and the interface
// language.
import { storeGet, storeSubscribe } from '../store/settings-store';
import { normalizeFloatOpacity } from './normalize';

export type ColorScheme = 'dark' | 'light';

const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemPrefersDark(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

/** The scheme of a theme mode: "system" (or empty) follows the operating system. */
export function resolveColorScheme(themeMode: unknown): ColorScheme {
  if (themeMode === 'dark' || themeMode === 'light') return themeMode;
  return systemPrefersDark() ? 'dark' : 'light';
}

export interface FloatOpacityStyle {
  '--glass-bg-alpha': string;
  '--sticky-bg': string;
  '--card-bg': string;
}

export function floatOpacityStyle(alpha: number, scheme: ColorScheme): FloatOpacityStyle {
  const a = Math.min(1, Math.max(0, alpha));
  if (scheme === 'dark') {
    return {
      '--glass-bg-alpha': String(a),
      '--sticky-bg': 'rgb(28, 28, 28)',
      '--card-bg': `rgba(0, 0, 0, ${(0.15 * a).toFixed(3)})`,
    };
  }
  const v = Math.min(255, Math.round(-33 * a * a + 60 * a + 221));
  return {
    '--glass-bg-alpha': String(a),
    '--sticky-bg': `rgb(${v}, ${v}, ${v})`,
    '--card-bg': `rgba(255, 255, 255, ${(0.7 * a).toFixed(3)})`,
  };
}

export function applyFloatOpacityValue(alpha: number, scheme: ColorScheme): void {
  if (typeof document === 'undefined') return;
  const style = document.documentElement.style;
  for (const [name, value] of Object.entries(floatOpacityStyle(alpha, scheme))) style.setProperty(name, value);
}

/** Applies `translation.floatOpacity` of the current scheme. */
export function applyFloatOpacity(): void {
  const scheme = resolveColorScheme(storeGet('app.themeMode'));
  applyFloatOpacityValue(normalizeFloatOpacity(storeGet('translation.floatOpacity'))[scheme], scheme);
}

export interface StoreSideEffectOptions {
  /** Leaves the opacity part out (pages without floating glass). */
  skipOpacity?: boolean;
  /** The page's current interface language. */
  currentUiLanguage?: () => string | undefined;
  /** Switches the page's interface language. */
  changeUiLanguage?: (code: string) => unknown;
}

/** Starts the side effects; answers the function that stops them. */
export function initStoreSideEffects(options: StoreSideEffectOptions = {}): () => void {
  const stops: Array<() => void> = [];
  if (!options.skipOpacity) {
    applyFloatOpacity();
    stops.push(storeSubscribe('translation.floatOpacity', applyFloatOpacity));
    stops.push(storeSubscribe('app.themeMode', applyFloatOpacity));
    if (typeof window !== 'undefined' && typeof window.matchMedia === 'function') {
      const query = window.matchMedia(DARK_QUERY);
      const onSchemeChange = () => applyFloatOpacity();
      query.addEventListener?.('change', onSchemeChange);
      stops.push(() => query.removeEventListener?.('change', onSchemeChange));
    }
  }
  stops.push(
    storeSubscribe('app.language', (language) => {
      if (typeof language !== 'string' || language === '') return;
      if (language === options.currentUiLanguage?.()) return;
      Promise.resolve(options.changeUiLanguage?.(language)).catch((error) => {
        console.error('[store-side-effects] failed to switch the interface language:', error);
      });
    }),
  );
  return () => stops.forEach((stop) => stop());
}
