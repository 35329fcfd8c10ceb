// The host calls placement makes, gathered so tests can replace them.
import { invoke, monitorFromPoint, windowByLabel, type HostWindow, type Monitor } from '../../host';

export interface PlacementHost {
  invoke: <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  windowExists: (label: string) => Promise<boolean>;
  window: (label: string) => HostWindow;
  monitorAt: (x: number, y: number) => Promise<Monitor | null>;
  now: () => number;
}

export const realPlacementHost: PlacementHost = {
  invoke: (cmd, args) => invoke(cmd, args ?? {}),
  windowExists: async (label) => {
    const labels = await invoke<string[]>('plugin:window|get_all_windows', {});
    return Array.isArray(labels) && labels.includes(label);
  },
  window: windowByLabel,
  monitorAt: monitorFromPoint,
  now: () => Date.now(),
};
