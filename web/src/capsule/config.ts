// The capsule's configuration (`capsule.config`) with its defaults, the hooks
// configuration the host's input hooks read, the size presets and the theme.
export type CapsulePosition = 'below' | 'above' | 'left' | 'right' | 'fixed-bottom';
export type AfterExecutionMode = 'dismiss' | 'keep-open';
export type CapsuleTheme = 'follow-app' | 'invert-app' | 'light' | 'dark' | 'system';
export type CapsuleSizePreset = 'small' | 'default' | 'large';

export interface CapsuleConfig {
  enabled: boolean;
  presetTriggers: { ctrlC: boolean; ctrlX: boolean; ctrlA: boolean };
  mouseDoubleClickEnabled: boolean;
  dragSelectEnabled: boolean;
  mouseTripleClickEnabled: boolean;
  shiftClickSelectEnabled: boolean;
  longPressEnabled: boolean;
  textSelectionEnabled: boolean;
  afterExecutionMode: AfterExecutionMode;
  executableAfterExecutionModeByExecutableId: Record<string, AfterExecutionMode>;
  pointerAwayDismissDelay: number;
  blacklist: string[];
  whitelist: string[];
  position: CapsulePosition;
  positionOffsetX: number;
  positionOffsetY: number;
  capsuleTheme: CapsuleTheme;
  capsuleSizePreset: CapsuleSizePreset;
  capsuleOpacityByTheme: { dark: number; light: number };
}

export const DEFAULT_CAPSULE_CONFIG: CapsuleConfig = {
  enabled: true,
  presetTriggers: { ctrlC: false, ctrlX: false, ctrlA: false },
  mouseDoubleClickEnabled: true,
  dragSelectEnabled: true,
  mouseTripleClickEnabled: true,
  shiftClickSelectEnabled: true,
  longPressEnabled: true,
  textSelectionEnabled: false,
  afterExecutionMode: 'dismiss',
  executableAfterExecutionModeByExecutableId: {},
  pointerAwayDismissDelay: 3000,
  blacklist: [],
  whitelist: [],
  position: 'below',
  positionOffsetX: 0,
  positionOffsetY: 0,
  capsuleTheme: 'dark',
  capsuleSizePreset: 'default',
  capsuleOpacityByTheme: { dark: 1, light: 1 },
};

const SIZE_PRESETS = ['small', 'default', 'large'] as const;

let cached: { stored: unknown; resolved: CapsuleConfig } | null = null;

/** The stored object with every default applied; cached until the stored object changes. */
export function resolveConfig(stored: unknown): CapsuleConfig {
  if (cached && cached.stored === stored) return cached.resolved;
  const raw = stored && typeof stored === 'object' ? (stored as Partial<CapsuleConfig>) : {};
  const resolved: CapsuleConfig = {
    ...DEFAULT_CAPSULE_CONFIG,
    ...raw,
    presetTriggers: { ...DEFAULT_CAPSULE_CONFIG.presetTriggers, ...(raw.presetTriggers ?? {}) },
    executableAfterExecutionModeByExecutableId: { ...(raw.executableAfterExecutionModeByExecutableId ?? {}) },
    capsuleOpacityByTheme: { ...DEFAULT_CAPSULE_CONFIG.capsuleOpacityByTheme, ...(raw.capsuleOpacityByTheme ?? {}) },
    capsuleSizePreset: SIZE_PRESETS.includes(raw.capsuleSizePreset as CapsuleSizePreset) ? (raw.capsuleSizePreset as CapsuleSizePreset) : 'default',
  };
  cached = { stored, resolved };
  return resolved;
}

export interface CapsuleHooksConfig {
  enabled: boolean;
  trigger_keys: string[];
  mouse_double_click_enabled: boolean;
  drag_select_enabled: boolean;
  mouse_triple_click_enabled: boolean;
  shift_click_select_enabled: boolean;
  long_press_enabled: boolean;
  text_selection_enabled: boolean;
  blacklist: string[];
  whitelist: string[];
}

export function hooksConfigOf(config: CapsuleConfig): CapsuleHooksConfig {
  const keys: string[] = [];
  if (config.presetTriggers.ctrlC) keys.push('Ctrl+C');
  if (config.presetTriggers.ctrlX) keys.push('Ctrl+X');
  if (config.presetTriggers.ctrlA) keys.push('Ctrl+A');
  return {
    enabled: config.enabled,
    trigger_keys: keys,
    mouse_double_click_enabled: config.mouseDoubleClickEnabled,
    drag_select_enabled: config.dragSelectEnabled,
    mouse_triple_click_enabled: config.mouseTripleClickEnabled,
    shift_click_select_enabled: config.shiftClickSelectEnabled,
    long_press_enabled: config.longPressEnabled,
    text_selection_enabled: config.textSelectionEnabled,
    blacklist: [...config.blacklist],
    whitelist: [...config.whitelist],
  };
}

/** The after-execution mode of one executable: its override, else the default. */
export function afterExecutionModeFor(config: CapsuleConfig, executableId: string | null): AfterExecutionMode {
  return (executableId && config.executableAfterExecutionModeByExecutableId[executableId]) || config.afterExecutionMode;
}

export interface CapsuleSize {
  buttonPx: number;
  iconPx: number;
  containerPaddingX: number;
  containerPaddingY: number;
  gapPx: number;
  dividerHeightPx: number;
}

export const CAPSULE_SIZES: Record<CapsuleSizePreset, CapsuleSize> = {
  small: { buttonPx: 28, iconPx: 14, containerPaddingX: 4, containerPaddingY: 2, gapPx: 2, dividerHeightPx: 14 },
  default: { buttonPx: 30, iconPx: 15, containerPaddingX: 5, containerPaddingY: 3, gapPx: 2, dividerHeightPx: 15 },
  large: { buttonPx: 32, iconPx: 16, containerPaddingX: 6, containerPaddingY: 4, gapPx: 2, dividerHeightPx: 16 },
};

/** The capsule's resolved colour theme. */
export function resolveCapsuleTheme(theme: CapsuleTheme, appThemeMode: unknown, systemDark: boolean): 'light' | 'dark' {
  const system = systemDark ? 'dark' : 'light';
  const app = appThemeMode === 'light' || appThemeMode === 'dark' ? appThemeMode : system;
  if (theme === 'light' || theme === 'dark') return theme;
  if (theme === 'system') return system;
  if (theme === 'invert-app') return app === 'dark' ? 'light' : 'dark';
  return app;
}
