// The tray menu shown in the light window on a right click of the tray icon:
// sized to its content, placed by the cursor, focused so a click elsewhere
// (the window losing focus) closes it.
import { createStore } from 'zustand/vanilla';

import { commandBus } from '../../command-bus';
import { currentWindow, invoke } from '../../host';
import { logWindowGeometry, type Size } from '../geometry-log';
import { logLightHide } from '../hide-log';
import { lightWindowMachine, type LightWindowState, type StateMachine } from '../machine';
import { calcTrayPopupPosition, TRAY_POPUP_WIDTH, type Point } from '../placement';

export const TRAY_POPUP_BOTTOM_PAD = 6;
export const TRAY_POPUP_SHOW_SETTLE_MS = 30;
export const TRAY_POPUP_BLUR_CLOSE_MS = 100;

/** The host's `show-tray-popup` payload, in screen pixels. */
export interface TrayPopupPayload {
  x: number;
  y: number;
  dpi_scale: number;
  monitor_x: number;
  monitor_y: number;
  monitor_width: number;
  monitor_height: number;
}

export type TrayItem = 'translate' | 'showPanel' | 'history' | 'capsule' | 'preferences' | 'quit';

export interface TrayPopupHost {
  hide(): Promise<unknown>;
  setSize(size: Size): Promise<unknown>;
  setPosition(p: Point): Promise<unknown>;
  showTopmost(): Promise<unknown>;
  activate(): Promise<unknown>;
  setNoActivate(): Promise<unknown>;
  logGeometry(content: Size, requested: Size): Promise<void>;
  showWindow(label: 'translation' | 'main'): Promise<unknown>;
  run(command: string): Promise<unknown>;
  quit(): Promise<unknown>;
}

export const defaultTrayPopupHost: TrayPopupHost = {
  hide: () => invoke('hide_window', { label: 'capsule' }),
  setSize: (size) => currentWindow().setSize(size, 'logical'),
  setPosition: (p) => currentWindow().setPosition(p, 'logical'),
  showTopmost: () => invoke('show_window_no_activate', { label: 'capsule', topmost: true }),
  activate: () => invoke('activate_window', { label: 'capsule' }),
  setNoActivate: () => invoke('set_window_no_activate', { label: 'capsule' }),
  logGeometry: (content, requested) => logWindowGeometry('tray-popup-size', 'show-ack', content, requested, 'info'),
  showWindow: async (label) => {
    if (label === 'main') return invoke('show_main_window');
    // Shown as an explicit open and recorded as the window's latest show:
    // the panel's own translate (Enter) checks that record, and a plain show
    // left an older hide there, which made every translate count as stale.
    await invoke('show_window_no_activate', { label, topmost: false, openIntent: 'explicitOpen' });
    await invoke('activate_window', { label });
  },
  run: (command) => commandBus.execute(command, {}),
  quit: () => invoke('quit_app'),
};

export function isTrayPopupPayload(value: unknown): value is TrayPopupPayload {
  const p = value as TrayPopupPayload | null;
  return !!p && typeof p === 'object' && [p.x, p.y, p.dpi_scale, p.monitor_x, p.monitor_y, p.monitor_width, p.monitor_height].every(Number.isFinite);
}

const ITEM_ACTIONS: Record<Exclude<TrayItem, 'quit'>, { window: 'translation' | 'main'; command?: string; failure: string }> = {
  translate: { window: 'translation', failure: '[tray-popup] translate failed:' },
  showPanel: { window: 'main', failure: '[tray-popup] show-panel failed:' },
  history: { window: 'main', command: 'window.openHistoryPage', failure: '[tray-popup] history failed:' },
  capsule: { window: 'main', command: 'window.openCapsuleSettings', failure: '[tray-popup] capsule failed:' },
  preferences: { window: 'main', command: 'window.openSettings', failure: '[tray-popup] preferences failed:' },
};

export class TrayPopupController {
  readonly store = createStore<{ payload: TrayPopupPayload | null; openKey: number }>(() => ({ payload: null, openKey: 0 }));
  private height = 0;
  private shownKey = 0;
  private settleTimer: ReturnType<typeof setTimeout> | null = null;
  private blurTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly host: TrayPopupHost = defaultTrayPopupHost,
    private readonly machine: StateMachine<LightWindowState> = lightWindowMachine,
  ) {}

  /** `show-tray-popup`: remember where, hide the window and take it over. */
  async open(payload: TrayPopupPayload): Promise<void> {
    const openKey = this.store.getState().openKey + 1;
    this.store.setState({ payload, openKey });
    this.height = 0;
    this.clearTimers();
    console.info(
      `[light-window] enter mode=tray-popup cursor=(${payload.x},${payload.y}) monitor=${payload.monitor_width}x${payload.monitor_height}@(${payload.monitor_x},${payload.monitor_y}) dpi=${payload.dpi_scale.toFixed(2)}`,
    );
    await this.host.hide().catch((error) => console.warn('[tray-popup] hide failed:', error));
    if (this.store.getState().openKey !== openKey) return;
    if (this.machine.state !== 'tray-popup' && !this.machine.to('tray-popup')) console.warn(`[tray-popup] not shown: window owned by ${this.machine.state}`);
  }

  /** The menu frame changed size: resize, and show once the size has settled the first time. */
  measured(frameBottom: number): void {
    const { payload, openKey } = this.store.getState();
    if (!payload || this.machine.state !== 'tray-popup') return;
    const height = Math.ceil(frameBottom) + TRAY_POPUP_BOTTOM_PAD;
    if (height === this.height) return;
    this.height = height;
    console.debug(`[tray-popup-size] phase=measure content=${TRAY_POPUP_WIDTH}x${Math.ceil(frameBottom)} requested=${TRAY_POPUP_WIDTH}x${height}`);
    void this.host.setSize({ width: TRAY_POPUP_WIDTH, height }).catch((error) => console.warn('[tray-popup] show failed:', error));
    if (this.shownKey === openKey) return;
    if (this.settleTimer) clearTimeout(this.settleTimer);
    this.settleTimer = setTimeout(() => {
      this.settleTimer = null;
      if (this.store.getState().openKey === openKey && this.shownKey !== openKey) void this.show(openKey);
    }, TRAY_POPUP_SHOW_SETTLE_MS);
  }

  private async show(openKey: number): Promise<void> {
    const payload = this.store.getState().payload;
    if (!payload) return;
    this.shownKey = openKey;
    const height = this.height;
    const pos = calcTrayPopupPosition(
      { x: payload.x, y: payload.y, dpi_scale: payload.dpi_scale, monitor_x: payload.monitor_x, monitor_y: payload.monitor_y, monitor_width: payload.monitor_width, monitor_height: payload.monitor_height },
      height,
    );
    console.info(`[tray-popup] show: cursor=(${payload.x},${payload.y}) dpi=${payload.dpi_scale} h=${height} → logical pos=(${pos.x.toFixed(1)},${pos.y.toFixed(1)})`);
    const stale = () => this.store.getState().openKey !== openKey || this.machine.state !== 'tray-popup';
    try {
      await this.host.setPosition(pos);
      if (stale()) return;
      await this.host.showTopmost();
      if (stale()) return;
      await this.host.activate();
      if (stale()) return;
      await this.host.logGeometry({ width: TRAY_POPUP_WIDTH, height: height - TRAY_POPUP_BOTTOM_PAD }, { width: TRAY_POPUP_WIDTH, height });
    } catch (error) {
      console.warn('[tray-popup] show failed:', error);
    }
  }

  blurred(): void {
    if (this.machine.state !== 'tray-popup' || this.blurTimer) return;
    this.blurTimer = setTimeout(() => {
      this.blurTimer = null;
      void this.close();
    }, TRAY_POPUP_BLUR_CLOSE_MS);
  }

  focused(): void {
    if (this.blurTimer) clearTimeout(this.blurTimer);
    this.blurTimer = null;
  }

  async close(): Promise<void> {
    this.clearTimers();
    if (this.machine.state !== 'tray-popup') return;
    this.machine.to('idle');
    this.store.setState({ payload: null });
    logLightHide('tray-popup.close');
    await this.host.hide().catch((error) => console.warn('[tray-popup] hide failed:', error));
    await this.host.setNoActivate().catch((error) => console.warn('[tray-popup] no-activate failed:', error));
  }

  async choose(item: TrayItem): Promise<void> {
    if (item === 'quit') {
      await this.host.quit().catch((error) => console.warn('[tray-popup] quit failed:', error));
      return;
    }
    const action = ITEM_ACTIONS[item];
    await this.close();
    try {
      await this.host.showWindow(action.window);
      if (action.command) await this.host.run(action.command);
    } catch (error) {
      console.warn(action.failure, error);
    }
  }

  private clearTimers(): void {
    if (this.settleTimer) clearTimeout(this.settleTimer);
    if (this.blurTimer) clearTimeout(this.blurTimer);
    this.settleTimer = null;
    this.blurTimer = null;
  }
}

export const trayPopupController = new TrayPopupController();
