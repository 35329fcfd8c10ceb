// Files dragged onto the window from a file manager. The web view reports
// them as host events with the dropped files' paths (a page's own DOM drop
// never sees real paths); each path handed over this way is granted to the
// page by the host, one file at a time.
import { listen } from '../../host';

export const FILE_DROP_EVENTS = {
  enter: 'webview:file-drag-enter',
  over: 'webview:file-drag-over',
  leave: 'webview:file-drag-leave',
  drop: 'webview:file-drop',
} as const;

export interface FileDropHandlers {
  over(): void;
  leave(): void;
  drop(paths: string[]): void;
}

const pathsOf = (payload: unknown): string[] => {
  const list = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string' && p !== '') : [];
};

/** Listens to the window's file drags; a drag entering changes nothing by itself. */
export async function listenForFileDrops(handlers: FileDropHandlers): Promise<() => void> {
  const stops = await Promise.all([
    listen(FILE_DROP_EVENTS.over, () => handlers.over()),
    listen(FILE_DROP_EVENTS.leave, () => handlers.leave()),
    listen(FILE_DROP_EVENTS.drop, (event) => handlers.drop(pathsOf(event.payload))),
  ]);
  return () => stops.forEach((stop) => stop());
}
