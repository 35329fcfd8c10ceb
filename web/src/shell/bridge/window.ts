// Window, process, opener and autostart services as the shell uses them.
// Every call goes through the host API module.
import { currentWindowLabel, invoke } from '../../host';

export { exitApp, openUrl, relaunch as restartApp, revealItemInDir } from '../../host';

export interface WindowFrameState {
  maximized: boolean;
}

function windowCall<T = void>(command: string, label = currentWindowLabel(), extra: Record<string, unknown> = {}) {
  return invoke<T>(`plugin:window|${command}`, { label, ...extra });
}

export const thisWindowLabel = (): string => currentWindowLabel();
export const minimizeWindow = (label?: string) => windowCall('minimize', label);
export const hideWindow = (label?: string) => windowCall('hide', label);
export const showWindow = (label?: string) => windowCall('show', label);
export const focusWindow = (label?: string) => windowCall('set_focus', label);
export const closeWindow = (label?: string) => windowCall('close', label);
export const startNativeDrag = (label?: string) => windowCall('start_dragging', label);
export const setSkipTaskbar = (skip: boolean, label?: string) => windowCall('set_skip_taskbar', label, { value: skip });

export const getWindowFrameState = (label: string) => invoke<WindowFrameState>('get_window_frame_state', { label });
export const toggleWindowMaximize = (label: string) => invoke<WindowFrameState>('toggle_window_maximize', { label });
export const startHostWindowDrag = () => invoke<void>('start_window_drag', {});

export const getLatestLogFile = () => invoke<string>('get_latest_log_file', {});
export const openAppDataDir = () => invoke<void>('open_app_data_dir', {});

export const enableAutostart = () => invoke<void>('plugin:autostart|enable', {});
export const disableAutostart = () => invoke<void>('plugin:autostart|disable', {});
export const isAutostartEnabled = () => invoke<boolean>('plugin:autostart|is_enabled', {});

/** Puts text on the clipboard: the page's clipboard first, the host's when that is missing or refused. */
export async function writeClipboardText(text: string): Promise<void> {
  try {
    if (!navigator.clipboard?.writeText) throw new Error('clipboard unavailable');
    await navigator.clipboard.writeText(text);
  } catch {
    await invoke<void>('write_clipboard', { text });
  }
}
