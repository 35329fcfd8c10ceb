// Tooltips: a dark bubble beside its anchor, opened after a delay. A provider
// lets a second tooltip open at once when one closed less than the skip delay ago.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';

export const TOOLTIP_DELAY = { default: 600, slow: 1_200, medium: 300, fast: 200, immediate: 0 } as const;
export type TooltipSide = 'top' | 'bottom' | 'left' | 'right';
export type TooltipAlign = 'start' | 'center' | 'end';

interface TooltipGroup {
  skipDelayMs: number;
  lastClosedAt: { current: number };
}

const TooltipGroupContext = createContext<TooltipGroup>({ skipDelayMs: 0, lastClosedAt: { current: 0 } });

export function TooltipProvider({ skipDelayMs = 500, children }: { skipDelayMs?: number; children: ReactNode }) {
  const lastClosedAt = useRef(0);
  return <TooltipGroupContext.Provider value={{ skipDelayMs, lastClosedAt }}>{children}</TooltipGroupContext.Provider>;
}

export interface AppTooltipProps {
  content: ReactNode;
  children: ReactNode;
  side?: TooltipSide;
  sideOffset?: number;
  align?: TooltipAlign;
  delay?: number;
  collisionPadding?: number;
  openOnFocus?: boolean;
  /** "both" also opens on a press. */
  trigger?: 'hover' | 'both';
  constrainWidth?: boolean;
  suppressAfterPress?: boolean;
  /** Forced open (true) or closed (false); undefined follows the pointer. */
  open?: boolean;
}

interface Position {
  left: number;
  top: number;
  maxWidth?: number;
}

function placeBubble(
  anchor: DOMRect,
  bubble: { width: number; height: number },
  side: TooltipSide,
  align: TooltipAlign,
  offset: number,
  padding: number,
): Position {
  const viewportWidth = window.innerWidth;
  const viewportHeight = window.innerHeight;
  const alongX = align === 'start' ? anchor.left : align === 'end' ? anchor.right - bubble.width : anchor.left + (anchor.width - bubble.width) / 2;
  const alongY = align === 'start' ? anchor.top : align === 'end' ? anchor.bottom - bubble.height : anchor.top + (anchor.height - bubble.height) / 2;
  let left = alongX;
  let top = alongY;
  if (side === 'bottom') top = anchor.bottom + offset;
  if (side === 'top') top = anchor.top - offset - bubble.height;
  if (side === 'left') left = anchor.left - offset - bubble.width;
  if (side === 'right') left = anchor.right + offset;
  if (side === 'bottom' && top + bubble.height > viewportHeight - padding) top = anchor.top - offset - bubble.height;
  if (side === 'top' && top < padding) top = anchor.bottom + offset;
  left = Math.min(Math.max(left, padding), Math.max(padding, viewportWidth - padding - bubble.width));
  top = Math.min(Math.max(top, padding), Math.max(padding, viewportHeight - padding - bubble.height));
  return { left, top };
}

function isEmptyContent(content: ReactNode): boolean {
  return content === null || content === undefined || content === false || content === '';
}

export function AppTooltip({
  content,
  children,
  side = 'bottom',
  sideOffset = 8,
  align = 'center',
  delay = TOOLTIP_DELAY.default,
  collisionPadding = 4,
  openOnFocus = true,
  trigger = 'hover',
  constrainWidth = true,
  suppressAfterPress = false,
  open: forcedOpen,
}: AppTooltipProps) {
  const group = useContext(TooltipGroupContext);
  const [hoverOpen, setHoverOpen] = useState(false);
  const [position, setPosition] = useState<Position | null>(null);
  const anchorRef = useRef<HTMLSpanElement>(null);
  const bubbleRef = useRef<HTMLDivElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const suppressed = useRef(false);
  const id = useId();

  const clearTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  const openSoon = useCallback(() => {
    if (suppressed.current) return;
    clearTimer();
    const skip = Date.now() - group.lastClosedAt.current < group.skipDelayMs;
    if (skip || delay <= 0) setHoverOpen(true);
    else timer.current = setTimeout(() => setHoverOpen(true), delay);
  }, [delay, group]);

  const close = useCallback(() => {
    clearTimer();
    setHoverOpen((wasOpen) => {
      if (wasOpen) group.lastClosedAt.current = Date.now();
      return false;
    });
  }, [group]);

  useEffect(() => clearTimer, []);

  const open = !isEmptyContent(content) && (forcedOpen ?? hoverOpen);

  useLayoutEffect(() => {
    if (!open || !anchorRef.current || !bubbleRef.current) return;
    const bubble = bubbleRef.current.getBoundingClientRect();
    const placed = placeBubble(anchorRef.current.getBoundingClientRect(), bubble, side, align, sideOffset, collisionPadding);
    setPosition(constrainWidth ? { ...placed, maxWidth: window.innerWidth - collisionPadding * 2 } : placed);
  }, [open, side, align, sideOffset, collisionPadding, constrainWidth, content]);

  const onPointerDown = () => {
    if (suppressAfterPress) {
      suppressed.current = true;
      close();
    } else if (trigger === 'both') {
      setHoverOpen(true);
    }
  };

  const onPointerLeave = () => {
    suppressed.current = false;
    close();
  };

  return (
    <>
      <span
        ref={anchorRef}
        className="vl-tooltip-anchor"
        aria-describedby={open ? id : undefined}
        onPointerEnter={openSoon}
        onPointerLeave={onPointerLeave}
        onPointerDown={onPointerDown}
        onFocus={openOnFocus ? openSoon : undefined}
        onBlur={close}
      >
        {children}
      </span>
      {open &&
        createPortal(
          <div
            ref={bubbleRef}
            id={id}
            role="tooltip"
            className="vl-tooltip"
            data-side={side}
            style={{
              position: 'fixed',
              left: position?.left ?? -9999,
              top: position?.top ?? -9999,
              maxWidth: position?.maxWidth,
            }}
          >
            {content}
          </div>,
          document.body,
        )}
    </>
  );
}
