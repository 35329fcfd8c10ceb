// The log binding: sends one line of the page to the host log through the
// log service ("plugin:log|log"), with the location of the function that
// called the binding ("fn@url:line:col"). The host makes that location the
// record's target ("webview:" + location) and shortens it to the script name.
import { transport } from './transport';

export type WebLogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error';

/** One stack frame as "fn@url:line:col", whichever engine wrote the stack. */
function asLocation(frame: string): string {
  // V8 writes "at fn (url:line:col)" or "at url:line:col"; WebKit writes "fn@url:line:col".
  const v8 = /^at (?:(.*?) \((.*)\)|(.*))$/.exec(frame);
  if (v8) return v8[3] !== undefined ? `@${v8[3]}` : `${v8[1]}@${v8[2]}`;
  return frame.includes('@') ? frame : `@${frame}`;
}

/**
 * The frame `depth` levels below the one that captured `stack` (0 is the
 * capturing function itself), or undefined when the stack does not reach it.
 */
export function stackLocation(stack: string | undefined, depth: number): string | undefined {
  if (!stack) return undefined;
  const lines = stack
    .split('\n')
    .map((line) => line.trim())
    .filter(Boolean);
  // V8 writes the error's own line first and "at " before each frame; WebKit writes frames only.
  const v8 = lines.some((line) => line.startsWith('at '));
  const frames = v8 ? lines.filter((line) => line.startsWith('at ')) : lines;
  const frame = frames[depth];
  return frame ? asLocation(frame) : undefined;
}

async function send(level: WebLogLevel, message: string, stack: string | undefined): Promise<void> {
  const location = stackLocation(stack, 1);
  await transport().invoke('plugin:log|log', { level, message, ...(location ? { location } : {}) });
}

// Each function captures the stack itself, so frame 1 is always its caller.
export function trace(message: string): Promise<void> {
  return send('trace', message, new Error().stack);
}
export function debug(message: string): Promise<void> {
  return send('debug', message, new Error().stack);
}
export function info(message: string): Promise<void> {
  return send('info', message, new Error().stack);
}
export function warn(message: string): Promise<void> {
  return send('warn', message, new Error().stack);
}
export function error(message: string): Promise<void> {
  return send('error', message, new Error().stack);
}
