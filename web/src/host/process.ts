// The host's process service (`plugin:process|…`).
import { transport } from './transport';

/** Ends the program with `code` (0 by default). */
export function exitApp(code = 0): Promise<void> {
  return transport().invoke<void>('plugin:process|exit', { code });
}

/** Starts the program again with the arguments it was launched with. */
export function relaunch(): Promise<void> {
  return transport().invoke<void>('plugin:process|restart', {});
}
