// Copying text from the interface. The program's own copies are remembered
// for 5 s so that the clipboard monitor can ignore them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../host';
import { writeClipboardText } from '../bridge/window';

export const OWN_WRITE_MEMORY_MS = 5_000;
export const COPIED_STATE_MS = 2_000;

const ownWrites: Array<{ text: string; at: number }> = [];

function forgetOldWrites(now: number): void {
  for (let index = ownWrites.length - 1; index >= 0; index -= 1) {
    if (now - ownWrites[index].at > OWN_WRITE_MEMORY_MS) ownWrites.splice(index, 1);
  }
}

/** Remembers a text the program put on the clipboard; an empty text is not remembered. */
export function recordOwnWrite(text: string, now = Date.now()): void {
  forgetOldWrites(now);
  if (text === '') return;
  ownWrites.push({ text, at: now });
}

/** True when the program itself copied exactly this text at most 5 s ago. */
export function isRecentOwnWrite(text: string, now = Date.now()): boolean {
  forgetOldWrites(now);
  return ownWrites.some((write) => write.text === text);
}

/** The command-bus `clipboard.write`: remembered as the program's own copy, then written by the host. */
export async function clipboardWrite(text: string): Promise<void> {
  recordOwnWrite(text);
  await invoke<void>('write_clipboard', { text });
}

/** The command-bus `clipboard.read`: the clipboard's text as the host reads it. */
export function clipboardRead(): Promise<string> {
  return invoke<string>('read_clipboard');
}

/** The windows whose command bus may ask the main window for the clipboard. */
export const CLIPBOARD_COMMAND_SENDERS = ['capsule', 'translation', 'ocr'] as const;

/** Records the text as the program's own copy and puts it on the clipboard. */
export async function copyText(text: string): Promise<void> {
  recordOwnWrite(text);
  await writeClipboardText(text);
}

export function useCopyToClipboard(resetMs = COPIED_STATE_MS) {
  const [copiedKey, setCopiedKey] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const copy = useCallback(
    async (text: string, key = 'default', onError?: (error: unknown) => void): Promise<boolean> => {
      try {
        await copyText(text);
      } catch (error) {
        onError?.(error);
        return false;
      }
      setCopiedKey(key);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopiedKey(null), resetMs);
      return true;
    },
    [resetMs],
  );

  return { copiedKey, copy };
}

/** What the clipboard offers an image import: copied files, a temporary bitmap, or nothing. */
export type ClipboardImportPayload =
  | { kind: 'empty' }
  | { kind: 'files'; paths: string[] }
  | { kind: 'bitmap'; path: string };

/**
 * Reads the clipboard for an import and hands it to `use`. A clipboard image
 * arrives as a temporary bitmap the host wrote for this import alone: it is
 * deleted once `use` is done with it, whether it succeeded or not.
 */
export async function withClipboardImport<T>(use: (payload: ClipboardImportPayload) => Promise<T> | T): Promise<T> {
  const payload = await invoke<ClipboardImportPayload>('read_clipboard_import_payload');
  try {
    return await use(payload);
  } finally {
    if (payload.kind === 'bitmap') {
      await invoke('delete_temp_file', { path: payload.path }).catch((error) =>
        console.warn('[clipboard-import] temporary bitmap not deleted:', error),
      );
    }
  }
}
