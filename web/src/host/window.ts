// Thin wrappers over the host's window service (`plugin:window|…`) and the
// window events a page hears about its own window. Positions and sizes are
// physical pixels unless a call passes the unit 'logical'.
import { transport, type EventHandler } from './transport';

export type Unit = 'physical' | 'logical';

export interface Position {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Monitor {
  name: string;
  position: Position;
  size: Size;
  workArea: { position: Position; size: Size };
  scaleFactor: number;
}

export interface HostWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  startDragging(): Promise<void>;
  /** Asks to close the window as its close button does; the host decides. */
  close(): Promise<void>;
  destroy(): Promise<void>;
  center(): Promise<void>;
  minimize(): Promise<void>;
  unminimize(): Promise<void>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  setPosition(position: Position, unit?: Unit): Promise<void>;
  setSize(size: Size, unit?: Unit): Promise<void>;
  /** null lifts the minimum. */
  setMinSize(size: Size | null, unit?: Unit): Promise<void>;
  setAlwaysOnTop(alwaysOnTop: boolean): Promise<void>;
  setSkipTaskbar(skip: boolean): Promise<void>;
  setIgnoreCursorEvents(ignore: boolean): Promise<void>;
  outerPosition(): Promise<Position>;
  innerPosition(): Promise<Position>;
  outerSize(): Promise<Size>;
  innerSize(): Promise<Size>;
  scaleFactor(): Promise<number>;
  isVisible(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  theme(): Promise<'light' | 'dark'>;
  title(): Promise<string>;
  currentMonitor(): Promise<Monitor | null>;
  /** Only the current window's page hears these; another window's handle rejects. */
  onFocusChanged(handler: (focused: boolean) => void): Promise<() => void>;
  onMoved(handler: (position: Position) => void): Promise<() => void>;
  onResized(handler: (size: Size) => void): Promise<() => void>;
  onCloseRequested(handler: () => void): Promise<() => void>;
  onScaleChanged(handler: (scaleFactor: number) => void): Promise<() => void>;
  onThemeChanged(handler: (theme: 'light' | 'dark') => void): Promise<() => void>;
}

function call<T = void>(command: string, args: Record<string, unknown>): Promise<T> {
  return transport().invoke<T>(`plugin:window|${command}`, args);
}

function on<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const listener: EventHandler<T> = (e) => handler(e.payload);
  return transport().listen<T>(event, listener);
}

async function onFocusChanged(handler: (focused: boolean) => void): Promise<() => void> {
  const stopFocus = await on<null>('window:focus', () => handler(true));
  try {
    const stopBlur = await on<null>('window:blur', () => handler(false));
    return () => {
      stopFocus();
      stopBlur();
    };
  } catch (error) {
    stopFocus();
    throw error;
  }
}

// A page hears the events of its own window only.
function elsewhere(): Promise<() => void> {
  return Promise.reject(new Error('the events of another window are not delivered to this page'));
}

function makeWindow(label: string, explicit: boolean): HostWindow {
  // The current window is the caller itself; another window is named.
  const target = (extra: Record<string, unknown> = {}) => (explicit ? { label, ...extra } : extra);
  const unit = (u?: Unit) => (u ? { unit: u } : {});
  return {
    label,
    show: () => call('show', target()),
    hide: () => call('hide', target()),
    setFocus: () => call('set_focus', target()),
    startDragging: () => call('start_dragging', target()),
    close: () => call('close', target()),
    destroy: () => call('destroy', target()),
    center: () => call('center', target()),
    minimize: () => call('minimize', target()),
    unminimize: () => call('unminimize', target()),
    maximize: () => call('maximize', target()),
    unmaximize: () => call('unmaximize', target()),
    toggleMaximize: () => call('toggle_maximize', target()),
    setPosition: (p, u) => call('set_position', target({ x: p.x, y: p.y, ...unit(u) })),
    setSize: (s, u) => call('set_size', target({ width: s.width, height: s.height, ...unit(u) })),
    setMinSize: (s, u) =>
      call('set_min_size', target(s ? { width: s.width, height: s.height, ...unit(u) } : { width: null, height: null })),
    setAlwaysOnTop: (alwaysOnTop) => call('set_always_on_top', target({ alwaysOnTop })),
    setSkipTaskbar: (skip) => call('set_skip_taskbar', target({ skip })),
    setIgnoreCursorEvents: (ignore) => call('set_ignore_cursor_events', target({ ignore })),
    outerPosition: () => call<Position>('outer_position', target()),
    innerPosition: () => call<Position>('inner_position', target()),
    outerSize: () => call<Size>('outer_size', target()),
    innerSize: () => call<Size>('inner_size', target()),
    scaleFactor: () => call<number>('scale_factor', target()),
    isVisible: () => call<boolean>('is_visible', target()),
    isFocused: () => call<boolean>('is_focused', target()),
    isMinimized: () => call<boolean>('is_minimized', target()),
    isMaximized: () => call<boolean>('is_maximized', target()),
    theme: () => call<'light' | 'dark'>('theme', target()),
    title: () => call<string>('title', target()),
    currentMonitor: () => call<Monitor | null>('current_monitor', target()),
    onFocusChanged: (handler) => (explicit ? elsewhere() : onFocusChanged(handler)),
    onMoved: (handler) => (explicit ? elsewhere() : on<Position>('window:moved', handler)),
    onResized: (handler) => (explicit ? elsewhere() : on<Size>('window:resized', handler)),
    onCloseRequested: (handler) => (explicit ? elsewhere() : on<null>('window:close-requested', () => handler())),
    onScaleChanged: (handler) =>
      explicit ? elsewhere() : on<{ scaleFactor: number }>('window:scale-changed', (p) => handler(p.scaleFactor)),
    onThemeChanged: (handler) => (explicit ? elsewhere() : on<'light' | 'dark'>('window:theme-changed', handler)),
  };
}

/** The window this page runs in. */
export function currentWindow(): HostWindow {
  return makeWindow(transport().windowLabel(), false);
}

/** Another window, by its label. */
export function windowByLabel(label: string): HostWindow {
  return makeWindow(label, true);
}

export const availableMonitors = () => call<Monitor[]>('available_monitors', {});
export const currentMonitor = () => call<Monitor | null>('current_monitor', {});
export const primaryMonitor = () => call<Monitor | null>('primary_monitor', {});
export const monitorFromPoint = (x: number, y: number) => call<Monitor | null>('monitor_from_point', { x, y });
export const cursorPosition = () => call<Position>('cursor_position', {});
