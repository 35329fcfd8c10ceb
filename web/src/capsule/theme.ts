// The light page's colour theme: the capsule theme (and its background
// opacity) in every mode but the tray menu, which follows the app's theme.
import { useEffect, useSyncExternalStore } from 'react';

import { useStoreValue } from '../shell/store/settings-store';
import { resolveCapsuleTheme, resolveConfig, type CapsuleConfig } from './config';
import type { LightWindowState } from './machine';

const DARK_QUERY = '(prefers-color-scheme: dark)';
const ALPHA_FACTOR = { dark: 0.75, light: 0.68 } as const;

function systemDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

function subscribeSystem(fn: () => void): () => void {
  if (typeof window.matchMedia !== 'function') return () => {};
  const query = window.matchMedia(DARK_QUERY);
  query.addEventListener?.('change', fn);
  return () => query.removeEventListener?.('change', fn);
}

/** The document class and the capsule background alpha for a mode. */
export function lightPageTheme(mode: LightWindowState, config: CapsuleConfig, appThemeMode: unknown, dark: boolean): { theme: 'light' | 'dark'; alpha: number | null } {
  if (mode === 'tray-popup') return { theme: resolveCapsuleTheme('follow-app', appThemeMode, dark), alpha: null };
  const theme = resolveCapsuleTheme(config.capsuleTheme, appThemeMode, dark);
  return { theme, alpha: config.capsuleOpacityByTheme[theme] * ALPHA_FACTOR[theme] };
}

export function useLightTheme(mode: LightWindowState): void {
  const stored = useStoreValue('capsule.config');
  const appThemeMode = useStoreValue('app.themeMode');
  const dark = useSyncExternalStore(subscribeSystem, systemDark);
  useEffect(() => {
    const { theme, alpha } = lightPageTheme(mode, resolveConfig(stored), appThemeMode, dark);
    const root = document.documentElement;
    root.classList.remove('light', 'dark');
    root.classList.add(theme);
    if (alpha !== null) root.style.setProperty('--capsule-bg-alpha', String(alpha));
  }, [mode, stored, appThemeMode, dark]);
}
