// Normalisation of settings values: applied when the file is read, when a
// change from another window is applied, and when a value is written.
import { DEFAULTS, isSettingsKey } from './defaults';
import {
  chooseInterfaceLanguage,
  chooseTargetLanguage,
  fallbackAlternateLang,
  isValidTargetPair,
  pairForAlternate,
  pairForTarget,
} from './languages';

export const FLOAT_OPACITY_KEY = 'translation.floatOpacity';
export const INPUT_MIN_ROWS_KEY = 'translation.inputMinRows';
export const INPUT_MAX_ROWS_KEY = 'translation.inputMaxRows';
export const DEFAULT_TARGET_KEY = 'translation.defaultTargetLang';
export const ALTERNATE_TARGET_KEY = 'translation.alternateTargetLang';
export const APP_LANGUAGE_KEY = 'app.language';

export const DYNAMIC_INPUT_MAX_ROWS = 4;

export interface FloatOpacity {
  dark: number;
  light: number;
}

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

function finiteOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

export function normalizeFloatOpacity(value: unknown): FloatOpacity {
  const defaults = DEFAULTS[FLOAT_OPACITY_KEY] as FloatOpacity;
  const source = typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  return {
    dark: clamp(finiteOr(source.dark, defaults.dark), 0, 1),
    light: clamp(finiteOr(source.light, defaults.light), 0, 1),
  };
}

export interface InputRows {
  min: number;
  max: number;
}

/** The row pair: the maximum clamped to 1..4, the minimum to 1..maximum. */
export function normalizeInputRows(min: unknown, max: unknown): InputRows {
  const maxRows = clamp(finiteOr(max, DEFAULTS[INPUT_MAX_ROWS_KEY] as number), 1, DYNAMIC_INPUT_MAX_ROWS);
  const minRows = clamp(finiteOr(min, DEFAULTS[INPUT_MIN_ROWS_KEY] as number), 1, maxRows);
  return { min: minRows, max: maxRows };
}

/**
 * The pairs a single `storeSet` writes: most keys write themselves unchanged;
 * the opacity is normalised; a row limit or a target language writes its pair.
 */
export function settingWrites(key: string, value: unknown, current: (key: string) => unknown): Array<[string, unknown]> {
  switch (key) {
    case FLOAT_OPACITY_KEY:
      return [[key, normalizeFloatOpacity(value)]];
    case INPUT_MIN_ROWS_KEY: {
      const rows = normalizeInputRows(value, current(INPUT_MAX_ROWS_KEY));
      return [[INPUT_MIN_ROWS_KEY, rows.min], [INPUT_MAX_ROWS_KEY, rows.max]];
    }
    case INPUT_MAX_ROWS_KEY: {
      const rows = normalizeInputRows(current(INPUT_MIN_ROWS_KEY), value);
      return [[INPUT_MIN_ROWS_KEY, rows.min], [INPUT_MAX_ROWS_KEY, rows.max]];
    }
    case DEFAULT_TARGET_KEY: {
      const pair = pairForTarget(value, current(ALTERNATE_TARGET_KEY));
      return [[DEFAULT_TARGET_KEY, pair.target], [ALTERNATE_TARGET_KEY, pair.alternate]];
    }
    case ALTERNATE_TARGET_KEY: {
      const pair = pairForAlternate(value, { target: current(DEFAULT_TARGET_KEY), alternate: current(ALTERNATE_TARGET_KEY) });
      return [[DEFAULT_TARGET_KEY, pair.target], [ALTERNATE_TARGET_KEY, pair.alternate]];
    }
    default:
      return [[key, value]];
  }
}

/**
 * Applies one key of another window's mutation to `state` (in place): keys
 * outside `DEFAULTS` are ignored, a removed key falls back to its default.
 * Answers whether the state changed.
 */
export function applySettingEntry(state: Record<string, unknown>, key: string, value: unknown): boolean {
  if (!isSettingsKey(key)) return false;
  let next: unknown = value === undefined ? structuredClone(DEFAULTS[key]) : value;
  if (key === FLOAT_OPACITY_KEY) next = normalizeFloatOpacity(next);
  if (key === INPUT_MAX_ROWS_KEY) next = normalizeInputRows(1, next).max;
  if (key === INPUT_MIN_ROWS_KEY) next = normalizeInputRows(next, state[INPUT_MAX_ROWS_KEY]).min;
  if (sameValue(state[key], next)) return false;
  state[key] = next;
  return true;
}

/** Equal by identity or by equal JSON text. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

/** Orders a mutation's entries so that a row maximum is applied before its minimum. */
export function orderSettingEntries(entries: Array<[string, unknown]>): Array<[string, unknown]> {
  return [...entries].sort(([a], [b]) => Number(a === INPUT_MIN_ROWS_KEY) - Number(b === INPUT_MIN_ROWS_KEY));
}

export interface LoadedSettings {
  /** The full state: every `DEFAULTS` key. */
  values: Record<string, unknown>;
  /** Stored keys whose value normalisation changed. */
  changed: string[];
  /** `DEFAULTS` keys the file did not hold. */
  missing: string[];
}

/** Normalises the visible entries of `settings.json` against `DEFAULTS`, choosing first-start values. */
export function normalizeLoadedSettings(entries: Array<[string, unknown]>, preferred: string[]): LoadedSettings {
  const stored = new Map(entries.filter(([key, value]) => isSettingsKey(key) && value !== undefined));
  const values: Record<string, unknown> = {};
  for (const key of Object.keys(DEFAULTS)) {
    values[key] = stored.has(key) ? stored.get(key) : structuredClone(DEFAULTS[key]);
  }

  if (values[APP_LANGUAGE_KEY] === null || values[APP_LANGUAGE_KEY] === undefined) {
    values[APP_LANGUAGE_KEY] = chooseInterfaceLanguage(preferred);
  }
  if (!stored.has(DEFAULT_TARGET_KEY)) {
    const target = chooseTargetLanguage(preferred);
    values[DEFAULT_TARGET_KEY] = target;
    const alternate = stored.get(ALTERNATE_TARGET_KEY);
    values[ALTERNATE_TARGET_KEY] = isValidTargetPair(target, alternate) ? alternate : fallbackAlternateLang(target);
  }
  const rows = normalizeInputRows(values[INPUT_MIN_ROWS_KEY], values[INPUT_MAX_ROWS_KEY]);
  values[INPUT_MIN_ROWS_KEY] = rows.min;
  values[INPUT_MAX_ROWS_KEY] = rows.max;
  values[FLOAT_OPACITY_KEY] = normalizeFloatOpacity(values[FLOAT_OPACITY_KEY]);

  const changed = [...stored.keys()].filter((key) => !sameValue(stored.get(key), values[key]));
  const missing = Object.keys(DEFAULTS).filter((key) => !stored.has(key));
  return { values, changed, missing };
}
