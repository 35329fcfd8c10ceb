// Popups from the select and menu primitives can jitter by a few pixels while
// they open, as the webview settles its layout. For the first 200 ms of a
// popup's life, small changes of its position are reverted; real moves pass.

export const LOCK_WINDOW_MS = 200;
export const GENUINE_MOVE_PX = 4;
const WRAPPER_SELECTOR = '[data-radix-popper-content-wrapper]';
// The library parks a popup at translate(0, -200%) until it has measured it;
// browsers may write the zero as "0px".
const HIDDEN_PLACEMENT = /^translate\(\s*0(?:px)?\s*,\s*-200%\s*\)$/;

declare global {
  interface Window {
    __radixPopperLockInstalled?: boolean;
  }
}

function translationOf(transform: string): { x: number; y: number } | null {
  const match = /translate(?:3d)?\(\s*(-?[\d.]+)px\s*,\s*(-?[\d.]+)px/.exec(transform);
  return match ? { x: Number.parseFloat(match[1]), y: Number.parseFloat(match[2]) } : null;
}

function isRealTransform(transform: string): boolean {
  return transform !== '' && !HIDDEN_PLACEMENT.test(transform.trim());
}

function lockWrapper(wrapper: HTMLElement): void {
  let remembered: string | null = isRealTransform(wrapper.style.transform) ? wrapper.style.transform : null;
  const observer = new MutationObserver(() => {
    const current = wrapper.style.transform;
    if (current === remembered || !isRealTransform(current)) {
      if (remembered && current !== remembered) wrapper.style.transform = remembered;
      return;
    }
    if (remembered === null) {
      remembered = current;
      return;
    }
    const next = translationOf(current);
    const previous = translationOf(remembered);
    const moved = next && previous && (Math.abs(next.x - previous.x) > GENUINE_MOVE_PX || Math.abs(next.y - previous.y) > GENUINE_MOVE_PX);
    if (moved) remembered = current;
    else wrapper.style.transform = remembered;
  });
  observer.observe(wrapper, { attributes: true, attributeFilter: ['style'] });
  setTimeout(() => observer.disconnect(), LOCK_WINDOW_MS);
}

function wrappersIn(node: Node): HTMLElement[] {
  if (!(node instanceof HTMLElement)) return [];
  const found = node.matches(WRAPPER_SELECTOR) ? [node] : [];
  return [...found, ...Array.from(node.querySelectorAll<HTMLElement>(WRAPPER_SELECTOR))];
}

/** Installs the lock once per page. */
export function installRadixPopperPositionLock(): void {
  if (window.__radixPopperLockInstalled) return;
  window.__radixPopperLockInstalled = true;
  const observer = new MutationObserver((records) => {
    for (const record of records) record.addedNodes.forEach((node) => wrappersIn(node).forEach(lockWrapper));
  });
  const start = () => observer.observe(document.body, { childList: true, subtree: true });
  if (document.body) start();
  else document.addEventListener('DOMContentLoaded', start, { once: true });
}
