// Short notices from windows without a toaster of their own: they travel to
// the light window, which shows them by the cursor or inside the visible
// mini panel.
import { create } from 'zustand';
import { commandBus } from '../../command-bus/command-bus';
import { invoke } from '../../host';

export type ToastLevel = 'error' | 'warning' | 'info' | 'success';

export interface ToastPayload {
  message: string;
  level: ToastLevel;
  duration?: number;
  copyText?: string;
  cursor?: unknown;
}

interface ToastState {
  payload: ToastPayload | null;
  version: number;
  show: (payload: ToastPayload) => void;
}

export const useToastStore = create<ToastState>((set) => ({
  payload: null,
  version: 0,
  show: (payload) => set((s) => ({ payload, version: s.version + 1 })),
}));

type ToastRoute = (payload: ToastPayload) => boolean;
let lightWindowOwnerRoute: ToastRoute | null = null;

/** The light window's area installs the route into its visible mini panel. */
export function setActiveLightWindowOwnerRoute(route: ToastRoute | null): void {
  lightWindowOwnerRoute = route;
}

/** True when the mini panel took the toast. */
export function routeToastToActiveLightWindowOwner(payload: ToastPayload): boolean {
  return lightWindowOwnerRoute?.(payload) ?? false;
}

/** `window.showToast` in the light window: the mini panel first, else the toast surface. */
export function handleShowToast(payload: ToastPayload): void {
  if (routeToastToActiveLightWindowOwner(payload)) return;
  useToastStore.getState().show(payload);
}

type Execute = (id: string, args?: unknown) => Promise<unknown>;

/** Sends a toast to the light window with the cursor position; never fails its caller. */
export async function showToastWindow(payload: ToastPayload, execute: Execute = (id, args) => commandBus.execute(id, args)): Promise<void> {
  try {
    const cursor = await invoke('get_cursor_info');
    await execute('window.showToast', { ...payload, cursor });
  } catch {
    // A toast that cannot be delivered is dropped.
  }
}
