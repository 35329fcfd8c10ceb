// Verbose-log flags of this window, kept in its local storage under
// "debug.{area}.verbose". A flag is on for the texts "1", "true" and "on".

export const VERBOSE_LOG_AREAS = ['rpc', 'heartbeat', 'capsule', 'ipc-callback', 'i18n', 'hmr'] as const;
export type VerboseLogArea = (typeof VERBOSE_LOG_AREAS)[number];

export const verboseFlagKey = (area: VerboseLogArea): string => `debug.${area}.verbose`;

export function isVerboseLogEnabled(area: VerboseLogArea): boolean {
  try {
    const value = window.localStorage.getItem(verboseFlagKey(area));
    return value === '1' || value === 'true' || value === 'on';
  } catch {
    return false;
  }
}

export function setVerboseLogEnabled(area: VerboseLogArea, on: boolean): void {
  try {
    if (on) window.localStorage.setItem(verboseFlagKey(area), '1');
    else window.localStorage.removeItem(verboseFlagKey(area));
  } catch {
    // Without local storage every flag stays off.
  }
}

export function disableVerboseLogs(areas: readonly VerboseLogArea[] = VERBOSE_LOG_AREAS): void {
  areas.forEach((area) => setVerboseLogEnabled(area, false));
}

export const VERBOSE_SWITCHES: Record<VerboseLogArea, { label: string; description: string }> = {
  rpc: { label: 'RPC verbose', description: '记录 RPC 成功收包日志' },
  heartbeat: { label: 'Heartbeat verbose', description: '记录正常心跳 tick 日志' },
  capsule: { label: 'Capsule verbose', description: '记录胶囊尺寸、tooltip、auto-size 细节' },
  'ipc-callback': { label: 'IPC callback verbose', description: '记录 IPC 回调未找到（callback id not found）提示' },
  i18n: { label: 'i18n verbose', description: '记录 i18next 初始化赞助提示' },
  hmr: { label: 'HMR verbose', description: '记录 Vite/HMR 热更新细节' },
};
