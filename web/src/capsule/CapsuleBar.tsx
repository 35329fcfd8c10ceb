// The capsule's bar: its executables, dividers and groups, which groups are
// open, and, in keyboard mode, the keys that move the focus and close.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactElement, type RefObject } from 'react';
import { useStore } from 'zustand';

import { executableMap } from '../executables';
import { ExecutableButton } from '../executables/ui/ExecutableButton';
import { storeGet } from '../shell/store/settings-store';
import { capsuleStore } from './capsule-store';
import { CapsuleGroup, type ResolvedExecutable } from './CapsuleGroup';
import { CAPSULE_SIZES, resolveConfig } from './config';
import { barKeyMove, focusTarget, isEnabledButton, moveFocus, popupKeyMove, scopedButtons } from './focus-nav';
import {
  closedGroups,
  closeIdleGroup,
  closeIdleGroups,
  forceCloseGroup,
  groupsOnShow,
  openGroup,
  setExecutableBusy,
  toggleGroup,
  type GroupsState,
} from './group-rules';
import { keyboardModeStore, leaveKeyboardMode } from './keyboard-mode';
import { groupDisplayLabel, type CapsuleResolvedItem } from './layout';
import { dismissAfterExecution, runCapsuleExecutable, type CapsuleRunServices } from './run-executable';
import { asRunnable } from './runnable';
import { text } from './text';

const POPUP = '[data-capsule-portal]';
/** Keys that work the focused button or move the focus natively: they never dismiss in keyboard mode. */
const ACTIVATION_KEYS = ['Enter', ' ', 'Tab'];

const subscribeRegistry = (fn: () => void) => executableMap.subscribe(fn);
let registryVersion = 0;
executableMap.subscribe(() => void registryVersion++);
const readRegistryVersion = () => registryVersion;

/** Focuses the first enabled button of `scope` on the next frame, when the show is still the same. */
function focusFirstLater(scope: () => Element | null, showKey: number, unlessInside?: () => Element | null): () => void {
  const frame = requestAnimationFrame(() => {
    if (capsuleStore.getState().showKey !== showKey) return;
    const inside = unlessInside?.();
    if (inside && inside.contains(document.activeElement)) return;
    const root = scope();
    if (!root) return;
    const buttons = scopedButtons(root, POPUP);
    const first = focusTarget(buttons.map(isEnabledButton), -1, 'first');
    if (first !== null) buttons[first].focus();
  });
  return () => cancelAnimationFrame(frame);
}

/** The button or popup of a group; ids are the user's, so they are compared, not put into a selector. */
function groupPart(bar: Element, attribute: 'data-group-button' | 'data-group-popup', groupId: string): HTMLElement | null {
  return [...bar.querySelectorAll<HTMLElement>(`[${attribute}]`)].find((el) => el.getAttribute(attribute) === groupId) ?? null;
}

interface KeyActions {
  bar: () => HTMLElement | null;
  anyOpen: () => boolean;
  closeAll: () => void;
  closeGroup: (groupId: string) => void;
}

/** A key in the capsule while it is in keyboard mode; handled keys go no further (they would dismiss the capsule). */
export function handleCapsuleKey(event: KeyboardEvent, actions: KeyActions): void {
  const bar = actions.bar();
  if (!bar) return;
  const target = event.target instanceof Element ? event.target : null;
  const popup = target?.closest<HTMLElement>(`${POPUP}[data-group-popup]`) ?? null;
  const handled = () => {
    event.preventDefault();
    event.stopPropagation();
  };
  if (popup && bar.contains(popup)) {
    const groupId = popup.getAttribute('data-group-popup') ?? '';
    if (event.key === 'Escape') {
      handled();
      actions.closeGroup(groupId);
      groupPart(bar, 'data-group-button', groupId)?.focus();
      return;
    }
    const move = popupKeyMove(event.key);
    if (move) {
      handled();
      moveFocus(scopedButtons(popup), move, document.activeElement);
      return;
    }
  } else if (event.key === 'Escape') {
    handled();
    const hadOpen = actions.anyOpen();
    actions.closeAll();
    void leaveKeyboardMode();
    if (!hadOpen) dismissAfterExecution(null);
    return;
  } else {
    const move = barKeyMove(event.key);
    if (move) {
      handled();
      moveFocus(scopedButtons(bar, POPUP), move, document.activeElement);
      return;
    }
  }
  if (ACTIVATION_KEYS.includes(event.key)) event.stopPropagation();
}

/** Which groups are open, reset with every show and cleared when the capsule hides. */
function useGroups(visible: boolean, showKey: number, root: readonly CapsuleResolvedItem[]) {
  const [groups, setGroups] = useState<GroupsState>(closedGroups);
  const rootRef = useRef(root);
  rootRef.current = root;
  useEffect(() => {
    setGroups(visible ? groupsOnShow(rootRef.current) : closedGroups());
  }, [visible, showKey]);
  return [groups, setGroups] as const;
}

/** In keyboard mode: the first enabled button takes the focus on the next frame, and keys drive the bar. */
function useKeyboardMode(bar: RefObject<HTMLDivElement | null>, visible: boolean, showKey: number, actions: Omit<KeyActions, 'bar'>): void {
  const on = useStore(keyboardModeStore, (s) => s.on);
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    if (!on || !visible) return;
    const stopFocus = focusFirstLater(() => bar.current, showKey, () => bar.current);
    // Capture phase: before the page's own key handling, which dismisses on keys.
    const onKey = (event: KeyboardEvent) => handleCapsuleKey(event, { ...latest.current, bar: () => bar.current });
    document.addEventListener('keydown', onKey, true);
    return () => {
      stopFocus();
      document.removeEventListener('keydown', onKey, true);
    };
  }, [on, visible, showKey, bar]);
}

export function CapsuleBar(props: { layout: () => { root: CapsuleResolvedItem[] }; services: CapsuleRunServices }): ReactElement {
  const capsule = useStore(capsuleStore);
  useSyncExternalStore(subscribeRegistry, readRegistryVersion);
  const size = CAPSULE_SIZES[resolveConfig(storeGet('capsule.config')).capsuleSizePreset];
  const items = capsule.visible ? props.layout().root : [];
  const bar = useRef<HTMLDivElement>(null);
  const [groups, setGroups] = useGroups(capsule.visible, capsule.showKey, items);
  const pendingPopupFocus = useRef<string | null>(null);
  useKeyboardMode(bar, capsule.visible, capsule.showKey, {
    anyOpen: () => groups.open.length > 0,
    closeAll: () => setGroups(closedGroups()),
    closeGroup: (groupId) => setGroups((s) => forceCloseGroup(s, groupId)),
  });
  // A group opened by a key hands the focus to its popup once it is drawn.
  useEffect(() => {
    const groupId = pendingPopupFocus.current;
    if (!groupId || !groups.open.includes(groupId)) return;
    pendingPopupFocus.current = null;
    return focusFirstLater(() => (bar.current ? groupPart(bar.current, 'data-group-popup', groupId) : null), capsule.showKey);
  }, [groups.open, capsule.showKey]);

  const renderExecutable = (entry: ResolvedExecutable, hooks: { onPointerEnter?: () => void; onActiveChange?: (active: boolean) => void }) => (
    <ExecutableButton
      key={`${capsule.showKey}:${entry.id}`}
      executableId={entry.executable.id}
      label={text(entry.executable.label, entry.executable.label)}
      icon={entry.executable.icon}
      fallbackIcon={entry.executable.fallbackIcon}
      disabled={entry.disabled}
      bareSizePx={size.buttonPx}
      iconPx={size.iconPx}
      cancellable={entry.executable.cancellable}
      onPointerEnter={hooks.onPointerEnter}
      onActiveChange={hooks.onActiveChange}
      execute={(signal) => runCapsuleExecutable(asRunnable(executableMap.get(entry.executable.id) ?? entry.executable), props.services, signal)}
    />
  );
  const openFrom = (groupId: string, byKeyboard: boolean, next: (s: GroupsState) => GroupsState) => {
    if (byKeyboard) pendingPopupFocus.current = groupId;
    setGroups(next);
  };
  return (
    <div
      ref={bar}
      className="capsule-bar"
      style={{ display: 'flex', alignItems: 'center', gap: size.gapPx, padding: `${size.containerPaddingY}px ${size.containerPaddingX}px` }}
    >
      {items.map((item, index) => {
        if (item.type === 'divider') {
          if (index === 0 || index === items.length - 1) return null;
          return <span key={item.id} className="capsule-divider" style={{ width: 1, height: size.dividerHeightPx, margin: '0 2px' }} />;
        }
        if (item.type === 'group') {
          const label = groupDisplayLabel(item, text);
          return (
            <CapsuleGroup
              key={`${capsule.showKey}:${item.id}`}
              group={item}
              open={groups.open.includes(item.id)}
              buttonPx={size.buttonPx}
              iconPx={size.iconPx}
              gapPx={size.gapPx}
              cursor={capsule.cursorPosition}
              monitor={capsule.monitorBounds}
              label={label}
              onOpen={(byKeyboard) => openFrom(item.id, byKeyboard, (s) => openGroup(s, item.id))}
              onToggle={(byKeyboard) => openFrom(item.id, byKeyboard, (s) => toggleGroup(s, item.id))}
              onHoverClose={() => setGroups((s) => closeIdleGroup(s, item.id))}
              onPointerEnterButton={() => setGroups((s) => closeIdleGroups(s, item.id))}
              renderExecutable={(entry) =>
                renderExecutable(entry, { onActiveChange: (active) => setGroups((s) => setExecutableBusy(s, item.id, entry.id, active)) })
              }
            />
          );
        }
        return renderExecutable(item, { onPointerEnter: () => setGroups((s) => closeIdleGroups(s)) });
      })}
    </div>
  );
}
