// Verbose-log flags of this window, kept in its own local storage under
// "debug.{area}.verbose". A flag is on for the texts "1", "true" and "on";
// without local storage every flag reads off and switching does nothing.

export const VERBOSE_LOG_AREAS = ['rpc', 'heartbeat', 'capsule', 'ipc-callback', 'i18n', 'hmr'] as const;
export type VerboseLogArea = (typeof VERBOSE_LOG_AREAS)[number];

export const verboseFlagKey = (area: VerboseLogArea): string => `debug.${area}.verbose`;

function storage(): Storage | undefined {
  return globalThis.localStorage;
}

export function isVerboseLogEnabled(area: VerboseLogArea): boolean {
  try {
    const value = storage()?.getItem(verboseFlagKey(area));
    return value === '1' || value === 'true' || value === 'on';
  } catch {
    return false;
  }
}

export function setVerboseLogEnabled(area: VerboseLogArea, on: boolean): void {
  try {
    if (on) storage()?.setItem(verboseFlagKey(area), '1');
    else storage()?.removeItem(verboseFlagKey(area));
  } catch {
    // Without local storage every flag stays off.
  }
}

export function disableVerboseLogs(areas: readonly VerboseLogArea[] = VERBOSE_LOG_AREAS): void {
  areas.forEach((area) => setVerboseLogEnabled(area, false));
}
