// Global keyboard shortcuts through the host's global-shortcut service
// (`plugin:global-shortcut|…`). Accelerators look like 'CommandOrControl+Shift+D'
// (modifiers Ctrl/Control, CommandOrControl/CmdOrCtrl = Ctrl here, Shift, Alt/Option,
// Super/Meta/Cmd; one key). Mouse shortcuts (MB4, LButton) are not handled here.
//
// The host tells the registering window of each press and release with the event
//   'global-shortcut://event' {shortcut, state: 'Pressed' | 'Released'}
// where `shortcut` is the string as registered; this module routes it to the handler.
import { transport, type HostTransport } from './transport';

export const GLOBAL_SHORTCUT_EVENT = 'global-shortcut://event';

export type ShortcutState = 'Pressed' | 'Released';

export interface ShortcutEvent {
  shortcut: string;
  state: ShortcutState;
}

export type ShortcutHandler = (event: ShortcutEvent) => void;

const handlers = new Map<string, ShortcutHandler>();
let subscription: { on: HostTransport; ready: Promise<unknown> } | null = null;

// One subscription per transport routes every event to its shortcut's handler.
function ensureListening(): Promise<unknown> {
  const current = transport();
  if (subscription?.on !== current) {
    const ready = current.listen<ShortcutEvent>(GLOBAL_SHORTCUT_EVENT, (e) => handlers.get(e.payload.shortcut)?.(e.payload));
    subscription = { on: current, ready };
    ready.catch(() => {
      if (subscription?.ready === ready) subscription = null;
    });
  }
  return subscription.ready;
}

const list = (shortcuts: string | string[]) => (Array.isArray(shortcuts) ? shortcuts : [shortcuts]);

/**
 * Registers one or more shortcuts with one handler (all or none). Rejects with the host's
 * message, e.g. 'shortcut "Ctrl+Shift+D" is already registered by another application'.
 */
export async function register(shortcuts: string | string[], handler: ShortcutHandler): Promise<void> {
  const all = list(shortcuts);
  await ensureListening();
  await transport().invoke('plugin:global-shortcut|register', { shortcuts: all });
  for (const s of all) handlers.set(s, handler);
}

/** Registers several shortcuts with one handler; all or none. */
export async function registerAll(shortcuts: string[], handler: ShortcutHandler): Promise<void> {
  await ensureListening();
  await transport().invoke('plugin:global-shortcut|register_all', { shortcuts });
  for (const s of shortcuts) handlers.set(s, handler);
}

export async function unregister(shortcuts: string | string[]): Promise<void> {
  const all = list(shortcuts);
  await transport().invoke('plugin:global-shortcut|unregister', { shortcuts: all });
  for (const s of all) handlers.delete(s);
}

/** Releases every shortcut of the program. */
export async function unregisterAll(): Promise<void> {
  await transport().invoke('plugin:global-shortcut|unregister_all', {});
  handlers.clear();
}

export function isRegistered(shortcut: string): Promise<boolean> {
  return transport().invoke<boolean>('plugin:global-shortcut|is_registered', { shortcut });
}
