// Saving one capsule setting: the change merged into the resolved object,
// written whole to `capsule.config`, then pushed to the host's input hooks.
import { invoke } from '../../host';
import { storeGet, storeSet } from '../../shell/store/settings-store';
import { hooksConfigOf, resolveConfig, type CapsuleConfig } from '../config';

export const POINTER_AWAY_MIN_MS = 500;
export const POINTER_AWAY_MAX_MS = 30_000;

export async function updateCapsuleConfig(change: Partial<CapsuleConfig>): Promise<CapsuleConfig> {
  const next = { ...resolveConfig(storeGet('capsule.config')), ...change };
  await storeSet('capsule.config', next);
  await invoke('set_capsule_hooks_config', { config: hooksConfigOf(next) });
  return next;
}

/** A typed pointer-away delay: a whole number from 500 to 30000, else none (the old value stays). */
export function readPointerAwayDelay(input: string): number | null {
  const value = Number(input.trim());
  if (!input.trim() || !Number.isInteger(value) || value < POINTER_AWAY_MIN_MS || value > POINTER_AWAY_MAX_MS) return null;
  return value;
}

/**
 * The largest offsets, in screen pixels, that keep the capsule on the screen
 * the settings are edited on: half its width and height from where the
 * capsule would sit (a fixed-bottom capsule is not clamped by placement).
 */
export function capsuleOffsetLimits(screen: { width: number; height: number; scale: number } = currentScreen()): { positionOffsetX: number; positionOffsetY: number } {
  const width = screen.width > 0 ? screen.width : 1920;
  const height = screen.height > 0 ? screen.height : 1080;
  const scale = screen.scale > 0 ? screen.scale : 1;
  return { positionOffsetX: Math.round((width * scale) / 2), positionOffsetY: Math.round((height * scale) / 2) };
}

function currentScreen() {
  return { width: globalThis.screen?.width ?? 0, height: globalThis.screen?.height ?? 0, scale: globalThis.devicePixelRatio ?? 1 };
}

/** The transparency slider (0 to 70 %) for a background opacity. */
export function sliderOfOpacity(opacity: number): number {
  return Math.round((1 - opacity) * 100);
}

export function opacityOfSlider(value: number): number {
  const clamped = Math.max(0, Math.min(70, Math.round(value / 5) * 5));
  return 1 - clamped / 100;
}
