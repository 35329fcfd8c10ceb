// A show of the light window that raced a hide: when the window's lifecycle
// record says a newer hide came after the show we were answered for, hide it
// again so the late show does not leave it on screen.
import { invoke } from '../host';

export interface WindowLifecycleRecord {
  label: string;
  version: number;
  intent: string;
}

export async function cleanupStaleShowAck(shown: WindowLifecycleRecord | null | undefined, reason: string): Promise<boolean> {
  let current: WindowLifecycleRecord;
  try {
    current = await invoke<WindowLifecycleRecord>('get_window_lifecycle_state', { label: 'capsule' });
  } catch (error) {
    console.warn(`[light-window] lifecycle state check failed reason=${reason}`, error);
    return false;
  }
  if (!shown || current?.label !== shown.label || current.version === shown.version || current.intent !== 'hide') return false;
  console.warn(`[light-window] stale native show ack cleanup reason=${reason}`);
  await invoke('hide_window', { label: 'capsule' }).catch((error) => console.warn(`[light-window] hide after stale show ack failed reason=${reason}`, error));
  await invoke('set_light_window_acrylic', { enabled: false }).catch((error) =>
    console.warn(`[light-window] acrylic cleanup after stale show ack failed reason=${reason}`, error),
  );
  return true;
}
