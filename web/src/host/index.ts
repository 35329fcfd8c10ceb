// The web UI's host API. Nothing else in the web UI touches the bridge.
import { setTransport, transport, type EventHandler } from './transport';
import { installWebkitTransport, type HostGlobals } from './webkit';

export { setTransport, type HostTransport, type EventHandler } from './transport';
export { MISSING_LISTENER_NOTICE } from './webkit';
export {
  fetch,
  shellHttp,
  extensionHttpFallback,
  responseHeaders,
  type HostFetchOptions,
  type ShellHttpRequestRecord,
  type FallbackResponseHead,
} from './http';
export {
  currentWindow,
  windowByLabel,
  availableMonitors,
  currentMonitor,
  primaryMonitor,
  monitorFromPoint,
  cursorPosition,
  type HostWindow,
  type Monitor,
  type Position,
  type Size,
  type Unit,
} from './window';
export { openUrl, revealItemInDir } from './opener';
export * as deepLink from './deepLink';
export { exitApp, relaunch } from './process';
export * as path from './path';
export { convertFileSrc } from './path';
export { DIRECTORIES, type BaseDirectory } from './path';

// Inside the program's webviews the real transport is there from page start.
if (typeof window !== 'undefined') installWebkitTransport(window as unknown as HostGlobals, setTransport);

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<() => void> {
  return transport().listen<T>(event, handler);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return transport().emit(event, payload);
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return transport().emit(event, payload, target);
}

export function currentWindowLabel(): string {
  return transport().windowLabel();
}

// Shell services with several functions each: `dialog.open(…)`, `notification.sendNotification(…)`,
// `globalShortcut.register(…)`.
export * as dialog from './dialog';
export * as notification from './notification';
export * as globalShortcut from './globalShortcut';
export * as updater from './updater';

export { closeResource, Resource } from './resources';
export { Image, type ImageInput, type Bytes } from './image';
export {
  Menu,
  MenuItem,
  Submenu,
  CheckMenuItem,
  IconMenuItem,
  PredefinedMenuItem,
  MenuItemBase,
  MENU_EVENT,
  type PredefinedItem,
  type MenuItemOptions,
  type CheckMenuItemOptions,
  type IconMenuItemOptions,
  type SubmenuOptions,
  type MenuOptions,
  type MenuItemInput,
} from './menu';
export { TrayIcon, TRAY_ICON_EVENT, type TrayIconEvent, type TrayIconOptions } from './tray';
