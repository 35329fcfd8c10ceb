// Copying text from the interface. The program's own copies are remembered
// for 5 s so that the clipboard monitor can ignore them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { writeClipboardText } from '../bridge/window';

export const OWN_WRITE_MEMORY_MS = 5_000;
export const COPIED_STATE_MS = 2_000;

const ownWrites: Array<{ text: string; at: number }> = [];

export function recordOwnWrite(text: string, now = Date.now()): void {
  for (let index = ownWrites.length - 1; index >= 0; index -= 1) {
    if (now - ownWrites[index].at >= OWN_WRITE_MEMORY_MS) ownWrites.splice(index, 1);
  }
  ownWrites.push({ text, at: now });
}

/** True when the program itself copied exactly this text less than 5 s ago. */
export function isRecentOwnWrite(text: string, now = Date.now()): boolean {
  return ownWrites.some((write) => write.text === text && now - write.at < OWN_WRITE_MEMORY_MS);
}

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
