// A row of icon buttons that folds the buttons that do not fit into a "More" menu.
import { Check, MoreHorizontal, type LucideIcon } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { cn } from '../../shell/components/cn';
import { IconButton } from '../../shell/components/IconButton';
import { visibleActionCount, type RowMeasure } from './action-row-fit';

export interface ActionButton {
  id: string;
  label: string;
  ariaLabel?: string;
  icon: LucideIcon;
  tooltip?: string;
  active?: boolean;
  disabled?: boolean;
  tone?: 'neutral' | 'amber';
  state?: 'idle' | 'loading' | 'success' | 'error';
  feedback?: { level: string; message: string } | null;
  contextMenuAvailable?: boolean;
}

export type ContextMenuHandler = (id: string, point: { x: number; y: number }) => void;

export interface ActionRowProps {
  actions: ActionButton[];
  align?: 'left' | 'right';
  autoCollapse?: boolean;
  overflowLabel?: string;
  interactionToken?: string;
  onSelect: (id: string) => void;
  onContextMenu?: ContextMenuHandler;
  onInteraction?: (token: string, open: boolean) => void;
  /** Replaces measuring in tests and in hosts without layout. */
  measure?: Partial<RowMeasure>;
}

function Button({ action, onSelect, onContextMenu }: { action: ActionButton; onSelect: (id: string) => void; onContextMenu?: ContextMenuHandler }) {
  const Icon = action.state === 'success' && !action.feedback ? Check : action.icon;
  const menu = action.contextMenuAvailable && onContextMenu ? onContextMenu : null;
  // A disabled button still opens its context menu when it has one.
  const inert = action.disabled && !!menu;
  return (
    <IconButton
      size="md"
      title={action.feedback?.message ?? action.tooltip ?? action.label}
      aria-label={action.ariaLabel ?? action.label}
      active={action.active}
      disabled={action.disabled && !menu}
      aria-disabled={inert || undefined}
      style={inert ? { opacity: 0.5, cursor: 'context-menu' } : undefined}
      tone={action.state === 'error' ? 'danger' : action.tone === 'amber' ? 'warning' : 'neutral'}
      data-state={action.state ?? 'idle'}
      onClick={() => !inert && onSelect(action.id)}
      onContextMenu={(event) => {
        if (!menu) return;
        event.preventDefault();
        menu(action.id, { x: event.clientX, y: event.clientY });
      }}
      onKeyDown={(event) => {
        if (!menu || !(event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey))) return;
        event.preventDefault();
        const rect = event.currentTarget.getBoundingClientRect();
        menu(action.id, { x: rect.left + rect.width / 2, y: rect.bottom });
      }}
    >
      <Icon size={14} aria-hidden />
    </IconButton>
  );
}

export function ActionRow({
  actions,
  align = 'left',
  autoCollapse = true,
  overflowLabel = 'More actions',
  interactionToken = 'action-row-overflow',
  onSelect,
  onContextMenu,
  onInteraction,
  measure,
}: ActionRowProps) {
  const row = useRef<HTMLDivElement>(null);
  const probeButton = useRef<HTMLDivElement>(null);
  const probeOverflow = useRef<HTMLDivElement>(null);
  const [measured, setMeasured] = useState<RowMeasure>({ rowWidth: null, buttonWidth: null, overflowWidth: null, gap: 4 });
  const [open, setOpen] = useState(false);

  useLayoutEffect(() => {
    if (!autoCollapse) return;
    const read = () =>
      setMeasured({
        rowWidth: row.current?.clientWidth ?? null,
        buttonWidth: probeButton.current?.offsetWidth ?? null,
        overflowWidth: probeOverflow.current?.offsetWidth ?? null,
        gap: row.current ? parseFloat(getComputedStyle(row.current).columnGap) || 4 : 4,
      });
    read();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(read);
    for (const el of [row.current, probeButton.current, probeOverflow.current]) if (el) observer.observe(el);
    return () => observer.disconnect();
  }, [autoCollapse]);

  const effective = { ...measured, ...measure };
  const count = autoCollapse ? visibleActionCount(actions.length, effective) : actions.length;
  const shown = actions.slice(0, count);
  const hidden = actions.slice(count);

  const setMenu = (next: boolean) => {
    setOpen(next);
    onInteraction?.(interactionToken, next);
  };
  useEffect(() => {
    if (hidden.length === 0 && open) setMenu(false);
  });

  return (
    <div
      ref={row}
      className={cn('vl-action-row', align === 'right' && 'vl-action-row--right')}
      style={{ display: 'flex', columnGap: 4, flexWrap: autoCollapse ? 'nowrap' : 'wrap', position: 'relative', justifyContent: align === 'right' ? 'flex-end' : 'flex-start' }}
    >
      {autoCollapse && actions.length > 0 ? (
        <div aria-hidden style={{ position: 'absolute', visibility: 'hidden', pointerEvents: 'none', display: 'flex' }}>
          <div ref={probeButton}>
            <IconButton size="md" tabIndex={-1}>
              <MoreHorizontal size={14} />
            </IconButton>
          </div>
          <div ref={probeOverflow}>
            <IconButton size="md" tabIndex={-1}>
              <MoreHorizontal size={14} />
            </IconButton>
          </div>
        </div>
      ) : null}
      {shown.map((action) => (
        <Button key={action.id} action={action} onSelect={onSelect} onContextMenu={onContextMenu} />
      ))}
      {hidden.length > 0 ? (
        <div style={{ position: 'relative' }}>
          <IconButton size="md" title={overflowLabel} aria-label={overflowLabel} aria-expanded={open} onClick={() => setMenu(!open)}>
            <MoreHorizontal size={14} aria-hidden />
          </IconButton>
          {open ? (
            <div role="menu" className="vl-action-row__menu" style={{ position: 'absolute', top: '100%', left: '50%', transform: 'translateX(-50%)', display: 'flex', flexDirection: 'column', zIndex: 10 }}>
              {hidden.map((action) => (
                <Button
                  key={action.id}
                  action={action}
                  onContextMenu={onContextMenu}
                  onSelect={(id) => {
                    setMenu(false);
                    onSelect(id);
                  }}
                />
              ))}
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
