// The host's cursor record and the light window's toast, as executables use them.
import { commandBus } from '../command-bus';
import { invoke } from '../host';
import type { Point } from './types';
import type { CursorInfo } from '../host/cursor';

export type { CursorInfo };


export function readCursorInfo(point?: Point): Promise<CursorInfo> {
  return point ? invoke<CursorInfo>('get_cursor_info_for_point', { x: point.x, y: point.y }) : invoke<CursorInfo>('get_cursor_info');
}

export function monitorBoundsOf(info: CursorInfo) {
  return { x: info.monitor_x, y: info.monitor_y, width: info.monitor_width, height: info.monitor_height };
}

export interface ToastRequest {
  message: string;
  level?: 'info' | 'warning' | 'error' | 'success';
  duration?: number;
  copyText?: string;
}

/** Shows a toast by the cursor through the light window; failures are ignored. */
export async function showToast(toast: ToastRequest): Promise<void> {
  try {
    const cursor = await readCursorInfo().catch(() => null);
    await commandBus.execute('window.showToast', { ...toast, ...(cursor ? { cursor } : {}) });
  } catch (error) {
    console.debug('[toast] show failed:', error);
  }
}
