// The fatal error overlay: until the interface has mounted (`__preMount`), an
// uncaught error or rejection covers the window with its text and three
// buttons (copy, open the log, restart). The installer references nothing
// outside itself, so that its source can also run as the pages' first inline
// script (FATAL_OVERLAY_INLINE_SCRIPT).

export interface OverlayGlobals {
  __preMount?: boolean;
  __fatalOverlayInstalled?: boolean;
}

export function installFatalOverlay(win: Window & typeof globalThis): void {
  const w = win as Window & typeof globalThis & OverlayGlobals & Record<string, unknown>;
  if (w.__fatalOverlayInstalled) return;
  w.__fatalOverlayInstalled = true;
  w.__preMount = true;
  const doc = w.document;
  let shown = false;

  // The module API is not loaded yet: talk to the bridge directly.
  const internalInvoke = (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    const ipc = (w as unknown as { webkit?: { messageHandlers?: { ipc?: { postMessage(m: string): Promise<unknown> } } } })
      .webkit?.messageHandlers?.ipc;
    if (!ipc) return Promise.reject(new Error('the Velnor IPC internals are unavailable'));
    return ipc.postMessage(JSON.stringify({ cmd, args })).then((raw) => {
      const reply = (typeof raw === 'string' ? JSON.parse(raw) : raw) as { ok?: unknown; err?: unknown } | null;
      if (reply && typeof reply === 'object' && 'err' in reply) throw reply.err;
      return reply && typeof reply === 'object' ? reply.ok : reply;
    });
  };

  const copyText = (text: string): void => {
    const fallback = () => {
      const area = doc.createElement('textarea');
      area.value = text;
      area.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
      doc.body.appendChild(area);
      area.select();
      try {
        doc.execCommand('copy');
      } catch {
        /* nothing more to try */
      }
      area.remove();
    };
    const clipboard = w.navigator?.clipboard;
    if (clipboard && typeof clipboard.writeText === 'function') clipboard.writeText(text).catch(fallback);
    else fallback();
  };

  const button = (label: string, onClick: () => void): HTMLButtonElement => {
    const b = doc.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.style.cssText =
      'background:#2a2a2a;color:#fff;border:1px solid #555;padding:6px 12px;font:13px monospace;cursor:pointer;border-radius:3px;user-select:none';
    b.addEventListener('click', onClick);
    return b;
  };

  const show = (title: string, detail: string): void => {
    if (shown) return;
    shown = true;
    const attach = () => {
      const layer = doc.createElement('div');
      layer.id = 'velnor-fatal-overlay';
      layer.style.cssText =
        'position:fixed;inset:0;z-index:2147483647;background:rgba(0,0,0,.85);color:#fff;padding:32px;font:14px/1.6 monospace;overflow:auto;white-space:pre-wrap;user-select:text';
      const heading = doc.createElement('h2');
      heading.textContent = title;
      heading.style.cssText = 'color:#ff6b6b;margin:0 0 12px 0';
      const row = doc.createElement('div');
      row.style.cssText = 'display:flex;flex-wrap:wrap;gap:8px;margin-bottom:16px';
      row.appendChild(button('复制错误 / Copy', () => copyText(`${title}\n\n${detail}`)));
      row.appendChild(
        button('打开日志 / Open log', () => {
          internalInvoke('get_latest_log_file', {})
            .then((path) => internalInvoke('plugin:opener|reveal_item_in_dir', { paths: [path] }))
            .catch((error) => console.error('[overlay] openLatestLog failed', error));
        }),
      );
      row.appendChild(
        button('重启 / Restart', () => {
          internalInvoke('restart_app', {}).catch((error) => console.error('[overlay] relaunch failed', error));
        }),
      );
      const pre = doc.createElement('pre');
      pre.textContent = detail;
      pre.style.cssText = 'color:#ccc;margin:0;white-space:pre-wrap';
      layer.appendChild(heading);
      layer.appendChild(row);
      layer.appendChild(pre);
      doc.body.appendChild(layer);
    };
    if (doc.body) attach();
    else w.addEventListener('DOMContentLoaded', attach, { once: true });
  };

  w.addEventListener('error', (event: ErrorEvent) => {
    if (w.__preMount !== true) return;
    const error = event.error as { message?: unknown; stack?: unknown } | null | undefined;
    // A failed image or script load has no error object: no reason for the overlay.
    if (error === null || error === undefined) return;
    event.preventDefault();
    const where = [event.filename ?? '', event.lineno ?? '', event.colno ?? ''].join(':');
    let detail = `${String(event.message ?? error.message ?? '')}\n${where}`;
    if (typeof error.stack === 'string' && error.stack) detail += `\n\n${error.stack}`;
    show('Uncaught Error', detail);
  });

  w.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    if (w.__preMount !== true) return;
    event.preventDefault();
    const reason = event.reason as unknown;
    const detail =
      reason instanceof w.Error || reason instanceof Error ? `${reason.message}\n\n${reason.stack ?? ''}` : String(reason);
    show('Unhandled Promise Rejection', detail);
  });
}

/** The installer as the pages' first inline script. */
export const FATAL_OVERLAY_INLINE_SCRIPT = `(${installFatalOverlay.toString()})(window);`;
