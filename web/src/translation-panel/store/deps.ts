// What the panel store needs from outside: the command bus to the engine,
// the host's events, the settings, notifications and texts, and the default
// set services of manage mode. Tests hand in their own.
import type { TranslationTargets } from '../../translation-engine/targets';

export interface TranslationStoreDeps {
  bus: { execute(id: string, args?: unknown): Promise<unknown> };
  listen<T>(event: string, handler: (event: { payload: T }) => void): Promise<() => void>;
  settings: {
    get(key: string): unknown;
    set(key: string, value: unknown): Promise<void>;
    subscribe(key: string, listener: (value: unknown) => void): () => void;
  };
  notifyError(message: string, options: { dedupeKey: string }): void;
  text(key: string): string;
  newId(): string;
  drainDefaultSetWrites(): Promise<void>;
  /** The translation targets of the saved default set, without storing the materialised set. */
  resolveTargets(): Promise<TranslationTargets>;
}
