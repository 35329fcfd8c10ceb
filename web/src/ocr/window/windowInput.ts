// The OCR window's keyboard and file drops: Escape closes, Ctrl+V imports
// clipboard images (or pastes text), and files dropped from a file manager
// are imported.
import { useEffect } from 'react';
import { listenForFileDrops } from './fileDrop';
import { importDroppedPaths, pasteIntoOcrWindow } from './imports';

type T = (key: string, options?: Record<string, unknown>) => string;

export function useOcrWindowInput(t: T, close: () => void, setDragging: (over: boolean) => void): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // A dialog or menu that took the key keeps the window open.
      if (event.defaultPrevented) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        close();
      } else if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'v') {
        event.preventDefault();
        void pasteIntoOcrWindow(document.activeElement, t);
      }
    };
    window.addEventListener('keydown', onKey);
    let alive = true;
    let stopDrops: (() => void) | null = null;
    listenForFileDrops({
      over: () => setDragging(true),
      leave: () => setDragging(false),
      drop: (paths) => {
        setDragging(false);
        void importDroppedPaths(paths, t);
      },
    })
      .then((stop) => {
        if (alive) stopDrops = stop;
        else stop();
      })
      .catch((error) => console.warn('[ocr] drag-drop listener failed:', error));
    return () => {
      alive = false;
      window.removeEventListener('keydown', onKey);
      stopDrops?.();
    };
  }, [t, close, setDragging]);
}
