// Copies every console line of this window into the host log, after the
// devtools console has shown it unchanged. Chatty notices of the IPC layer,
// i18next and the development server stay out unless their verbose flag is on.
import { MISSING_LISTENER_NOTICE } from '../../host';
import { isVerboseLogEnabled } from './verbose-flags';

/** What the mirror needs of the host's log binding: one function per level. */
export interface LogBinding {
  info(message: string): Promise<void>;
  warn(message: string): Promise<void>;
  error(message: string): Promise<void>;
  debug(message: string): Promise<void>;
}

export const MIRRORED_CONSOLE_METHODS = ['log', 'info', 'warn', 'error', 'debug'] as const;
type ConsoleMethod = (typeof MIRRORED_CONSOLE_METHODS)[number];

const HOST_LEVEL: Record<ConsoleMethod, keyof LogBinding> = {
  log: 'info',
  info: 'info',
  warn: 'warn',
  error: 'error',
  debug: 'debug',
};

const I18NEXT_NOTICE = 'i18next is made possible';
const HMR_PREFIXES = ['[hmr] beforeUpdate', '[hmr] afterUpdate', '[vite] hot updated'];

/** Whether a console line goes to the host log; the first matching rule decides. */
export function shouldMirrorConsoleText(text: string): boolean {
  if (text.includes(MISSING_LISTENER_NOTICE)) return isVerboseLogEnabled('ipc-callback');
  if (text.includes(I18NEXT_NOTICE)) return isVerboseLogEnabled('i18n');
  if (HMR_PREFIXES.some((prefix) => text.startsWith(prefix))) return isVerboseLogEnabled('hmr');
  return true;
}

function argumentText(value: unknown): string {
  if (value instanceof Error) return value.stack || value.message;
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    // JSON has no text for undefined, functions and symbols.
    if (json !== undefined) return json;
  } catch {
    // Circular or otherwise not JSON: fall back to the plain conversion below.
  }
  return String(value);
}

/** The console call's arguments as the one line the host log receives. */
export function consoleArgsText(args: readonly unknown[]): string {
  return args.map(argumentText).join(' ');
}

const mirroredConsoles = new WeakSet<Console>();

/** Replaces the five console functions of `target` with mirroring ones. */
export function mirrorConsole(target: Console, binding: LogBinding): void {
  if (mirroredConsoles.has(target)) return;
  mirroredConsoles.add(target);
  // Set while a line is being sent, so console calls made on the way (the
  // IPC layer, a toJSON) are shown but not mirrored again.
  let sending = false;
  for (const method of MIRRORED_CONSOLE_METHODS) {
    const original = target[method].bind(target);
    const level = HOST_LEVEL[method];
    target[method] = (...args: unknown[]) => {
      original(...args);
      if (sending) return;
      sending = true;
      try {
        const text = consoleArgsText(args);
        if (shouldMirrorConsoleText(text)) binding[level](text).catch(() => {});
      } catch {
        // A failed send is dropped: logging it would only come back here.
      } finally {
        sending = false;
      }
    };
  }
}

const loadLogBinding = (): Promise<LogBinding> => import('../../host/log');

/**
 * Loads the host's log binding and mirrors this window's console into it.
 * Without the binding the console stays as it is, and nothing is said.
 */
export async function installConsoleMirror(load: () => Promise<LogBinding> = loadLogBinding, target: Console = console): Promise<void> {
  let binding: LogBinding;
  try {
    binding = await load();
  } catch {
    return;
  }
  mirrorConsole(target, binding);
}
