// A group of the capsule bar: a round button that opens its executables in
// an arc below it, a menu, or inline in the bar.
import { useEffect, useRef, type ReactElement, type ReactNode } from 'react';

import { useAppTranslation } from '../shell/i18n';
import { ExecutableIcon } from '../executables/ui/ExecutableIcon';
import { arcEntry, arcFits, arcLayout, ARC_FIRST_ENTRY_MS } from './group-arc';
import type { CapsuleResolvedItem } from './layout';
import type { Point, Rect } from './placement';

export type ResolvedGroup = Extract<CapsuleResolvedItem, { type: 'group' }>;
export type ResolvedExecutable = Extract<CapsuleResolvedItem, { type: 'executable' }>;

export const GROUP_HOVER_CLOSE_MS = 1000;
const MENU_GAP_PX = 8;

export interface CapsuleGroupProps {
  group: ResolvedGroup;
  open: boolean;
  buttonPx: number;
  iconPx: number;
  gapPx: number;
  cursor: Point | null;
  monitor: Rect | null;
  label: string;
  /** Opens the group; `byKeyboard` when a key pressed its button, so the focus moves into the popup. */
  onOpen: (byKeyboard: boolean) => void;
  /** A click on a `click` or `auto` group's button. */
  onToggle: (byKeyboard: boolean) => void;
  /** The hover close timer ran out. */
  onHoverClose: () => void;
  /** Pointer entry on a `click` or `auto` group's button. */
  onPointerEnterButton: () => void;
  renderExecutable: (entry: ResolvedExecutable) => ReactElement;
}

export function CapsuleGroup(props: CapsuleGroupProps): ReactElement {
  const { t } = useAppTranslation();
  const { group, open, buttonPx } = props;
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const executables = group.children.filter((c): c is ResolvedExecutable => c.type === 'executable');
  const hover = group.triggerMode === 'hover';
  const cancelClose = () => clearTimeout(closeTimer.current);
  const scheduleClose = () => {
    if (!hover) return;
    cancelClose();
    closeTimer.current = setTimeout(props.onHoverClose, GROUP_HOVER_CLOSE_MS);
  };
  useEffect(() => cancelClose, []);
  // Pointer down in the popup keeps it open; leave starts the close timer again.
  const popupPointer = { onPointerEnter: cancelClose, onPointerLeave: scheduleClose, onPointerDown: cancelClose };
  const presentation = group.presentation === 'arc' && !arcFits(executables.length, buttonPx, props.cursor, props.monitor) ? 'menu' : group.presentation;
  const tooltip = !hover && !open && executables.length > 0 ? t('executableBar.groupExecutableCount', { defaultValue: '{{count}} capabilities', count: executables.length }) : props.label;

  let popup: ReactNode = null;
  if (open && presentation === 'menu') {
    popup = (
      <div
        className="capsule-group-menu"
        data-capsule-portal
        data-group-popup={group.id}
        role="menu"
        style={{ position: 'absolute', top: `calc(100% + ${MENU_GAP_PX}px)`, left: '50%', transform: 'translateX(-50%)', display: 'flex', flexDirection: 'column', gap: props.gapPx }}
        {...popupPointer}
      >
        {executables.map(props.renderExecutable)}
      </div>
    );
  } else if (open && presentation === 'arc') {
    const layout = arcLayout(executables.length, buttonPx);
    popup = (
      <div
        className="capsule-group-arc"
        data-capsule-portal
        data-group-popup={group.id}
        style={{ position: 'absolute', top: '100%', left: '50%', transform: 'translateX(-50%)', width: layout.stage.width, height: layout.stage.height }}
        {...popupPointer}
      >
        {executables.map((entry, index) => {
          const { delayMs, from } = arcEntry(layout, index, buttonPx);
          return (
            <div
              key={entry.id}
              className="capsule-arc-button"
              style={{
                position: 'absolute',
                left: layout.buttons[index].left,
                top: layout.buttons[index].top,
                animation: `capsule-arc-enter ${ARC_FIRST_ENTRY_MS}ms ease-out ${delayMs}ms both`,
                ['--arc-from-x' as string]: `${from.x}px`,
                ['--arc-from-y' as string]: `${from.y}px`,
              }}
            >
              {props.renderExecutable(entry)}
            </div>
          );
        })}
      </div>
    );
  }

  return (
    <>
      <span className="capsule-group" style={{ position: 'relative', display: 'inline-flex' }} onPointerLeave={scheduleClose}>
        <button
          type="button"
          className={`capsule-group-button${open ? ' open' : ''}`}
          data-group-button={group.id}
          aria-label={props.label}
          aria-expanded={open}
          title={tooltip}
          style={{ width: buttonPx, height: buttonPx, borderRadius: '50%' }}
          onPointerEnter={() => {
            cancelClose();
            if (hover) props.onOpen(false);
            else props.onPointerEnterButton();
          }}
          onClick={(event) => {
            // A key press on the button clicks it with no pointer behind (detail 0).
            const byKeyboard = event.detail === 0;
            if (hover) props.onOpen(byKeyboard);
            else props.onToggle(byKeyboard);
          }}
        >
          <ExecutableIcon icon={group.icon} size={props.iconPx} />
        </button>
        {popup}
      </span>
      {open && presentation === 'inline' && (
        <span className="capsule-group-inline" style={{ display: 'inline-flex', alignItems: 'center', gap: props.gapPx }} onPointerEnter={cancelClose} onPointerLeave={scheduleClose}>
          {executables.map(props.renderExecutable)}
        </span>
      )}
    </>
  );
}
