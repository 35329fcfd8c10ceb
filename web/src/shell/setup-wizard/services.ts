// What the setup wizard uses of the shortcut service, the executables and
// the host, handed in when the main window installs it (tests hand in fakes).
import type { ReleaseSettings } from '../build-settings';

export interface WizardShortcutService {
  /** Answers null, or the text key of the error to show. */
  setKeybinding(id: string, shortcut: string): Promise<string | null>;
  clearKeybinding(id: string): Promise<string | null>;
  /** The executable that already uses the shortcut, or null. */
  findConflict(shortcut: string, id: string): string | null;
  pause(): Promise<void>;
  resume(): Promise<void>;
}

export interface ExecutableInfo {
  /** Text keys (or plain texts) of the catalogue entry. */
  label: string;
  description?: string;
}

export type CursorScope = 'word' | 'sentence';

export interface SetupWizardServices {
  shortcuts: WizardShortcutService;
  /** The catalogue entry of an executable, or null when it is not registered. */
  executable(id: string): ExecutableInfo | null;
  /** Calls the listener when the catalogue of executables changes; answers the removal. */
  subscribeCatalog(listener: () => void): () => void;
  /** Calls the listener whenever a shortcut ran an executable; answers the removal. */
  subscribeExecutableTriggers(listener: (event: { executableId: string }) => void): () => void;
  /** Calls the listener whenever a cursor lookup switched its scope; answers the removal. */
  subscribeCursorScope(listener: (scope: CursorScope) => void): () => void;
  openUrl(url: string): Promise<void>;
  /** The system's preferred languages. */
  systemLanguages(): string[];
  releaseSettings(): ReleaseSettings;
}
