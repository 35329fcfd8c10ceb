// Theme of every window: light or dark class and the colour theme on the
// document root, following the stored settings so all windows change together.
import { createContext, useContext, useEffect, type CSSProperties, type ReactNode } from 'react';
import { storeSet, useStoreValue } from '../bridge/store';
import { cn } from '../components/cn';

export type ThemeMode = 'system' | 'light' | 'dark';
export const THEME_MODES: readonly ThemeMode[] = ['light', 'dark', 'system'];
export const DEFAULT_COLOR_THEME = 'liquid-glass';

export function normalizeThemeMode(value: unknown): ThemeMode {
  return value === 'light' || value === 'dark' ? value : 'system';
}

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
}

/** Sets `light` or `dark` on the root; "system" looks at the system's scheme now. */
export function applyThemeMode(mode: ThemeMode, root: HTMLElement = document.documentElement): void {
  root.classList.remove('light', 'dark');
  root.classList.add(mode === 'system' ? (systemPrefersDark() ? 'dark' : 'light') : mode);
}

export function applyColorTheme(theme: string, root: HTMLElement = document.documentElement): void {
  root.setAttribute('data-theme', theme);
}

export interface ThemeValue {
  mode: ThemeMode;
  setMode: (mode: ThemeMode) => Promise<void>;
  theme: string;
  setTheme: (theme: string) => Promise<void>;
}

const setMode = (mode: ThemeMode) => storeSet('app.themeMode', mode);
const setTheme = (theme: string) => storeSet('app.colorTheme', theme);

function useThemeState(): ThemeValue {
  const mode = normalizeThemeMode(useStoreValue('app.themeMode'));
  const stored = useStoreValue<string | null>('app.colorTheme');
  const theme = typeof stored === 'string' && stored ? stored : DEFAULT_COLOR_THEME;
  return { mode, setMode, theme, setTheme };
}

const ThemeContext = createContext<ThemeValue | null>(null);

export function ThemeProvider({ children }: { children: ReactNode }) {
  const value = useThemeState();
  useEffect(() => applyThemeMode(value.mode), [value.mode]);
  useEffect(() => applyColorTheme(value.theme), [value.theme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const provided = useContext(ThemeContext);
  const own = useThemeState();
  return provided ?? own;
}

export interface ProductSurfaceProps {
  titleBar?: ReactNode;
  /** Forces the frame's theme regardless of the page's. */
  theme?: 'light' | 'dark';
  contentClassName?: string;
  styleVars?: Record<`--${string}`, string | number>;
  style?: CSSProperties;
  transparentInner?: boolean;
  className?: string;
  children?: ReactNode;
}

/** The glass frame of the main window and the translation panel. */
export function ProductSurface({
  titleBar,
  theme,
  contentClassName,
  styleVars,
  style,
  transparentInner = false,
  className,
  children,
}: ProductSurfaceProps) {
  const pageMode = useTheme().mode;
  const surfaceTheme = theme ?? pageMode;
  return (
    <div
      data-product-surface="translation-window-frame"
      data-product-surface-theme={surfaceTheme}
      className={cn(
        'vl-product-surface',
        theme === 'light' && 'product-theme-light',
        theme === 'dark' && 'product-theme-dark dark',
        className,
      )}
      style={{ ...(styleVars as CSSProperties), ...style }}
    >
      {titleBar}
      <div className={cn('vl-product-surface__content', !transparentInner && 'vl-product-surface__content--card', contentClassName)}>
        {children}
      </div>
    </div>
  );
}
