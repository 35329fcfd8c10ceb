// Keyboard mode: the capsule window takes the focus so keys drive the bar.
// Outside it the window never activates, so the application the text came
// from keeps its focus (a fetch on demand copies from it).
import { createStore } from 'zustand/vanilla';

import { commandBus } from '../command-bus';
import { invoke } from '../host';
import { capsuleStore, SELECTION_TRIGGERS } from './capsule-store';

export const FOCUS_FAILED = 'Failed to focus velnor capsule';
export const RESTORE_FAILED = 'Failed to restore velnor capsule no-activate mode';

export const keyboardModeStore = createStore<{ on: boolean }>(() => ({ on: false }));

export interface KeyboardModeHost {
  activate(): Promise<unknown>;
  restoreNoActivate(): Promise<unknown>;
  showErrorToast(message: string): Promise<unknown>;
}

const defaultHost: KeyboardModeHost = {
  activate: () => invoke('activate_window', { label: 'capsule' }),
  restoreNoActivate: () => invoke('set_window_no_activate', { label: 'capsule' }),
  showErrorToast: (message) => commandBus.execute('window.showToast', { message, level: 'error' }),
};

let host: KeyboardModeHost = defaultHost;

export function setKeyboardModeHost(next: KeyboardModeHost | null): void {
  host = next ?? defaultHost;
}

async function reportFailure(message: string, error: unknown): Promise<void> {
  console.warn(`[capsule-keyboard] ${message}:`, error);
  try {
    await host.showErrorToast(message);
  } catch (toastError) {
    console.warn('[capsule-keyboard] failed to show focus error toast:', toastError);
  }
}

/**
 * Enters keyboard mode for the show `showKey`: the window is activated (again
 * with `reactivate`, for a new show that asked for it). Gives up when that
 * show is over; a failed activation leaves the mode off.
 */
export async function enterKeyboardMode(showKey: number, options: { reactivate?: boolean } = {}): Promise<boolean> {
  const capsule = capsuleStore.getState();
  if (!capsule.visible || capsule.showKey !== showKey) return false;
  if (keyboardModeStore.getState().on && !options.reactivate) return true;
  keyboardModeStore.setState({ on: true });
  try {
    await host.activate();
    return true;
  } catch (error) {
    keyboardModeStore.setState({ on: false });
    await reportFailure(FOCUS_FAILED, error);
    return false;
  }
}

/** Leaves keyboard mode; the window stops taking the focus again. Nothing when the mode is off. */
export async function leaveKeyboardMode(): Promise<void> {
  if (!keyboardModeStore.getState().on) return;
  keyboardModeStore.setState({ on: false });
  try {
    await host.restoreNoActivate();
  } catch (error) {
    await reportFailure(RESTORE_FAILED, error);
  }
}

/**
 * Keyboard mode ends when the capsule hides, and with a new show that did not
 * ask for it: that selection was made in another application, which must
 * keep the focus. Answers the unsubscribe.
 */
export function followCapsuleShows(): () => void {
  return capsuleStore.subscribe((state, previous) => {
    const hidden = previous.visible && !state.visible;
    const reshown = state.visible && state.showKey !== previous.showKey && !state.keyboardModeRequested;
    if (hidden || reshown) void leaveKeyboardMode();
  });
}

/** Where a click on the capsule landed. */
export type CapsuleClickTarget = 'executable' | 'group-popup' | 'group-button' | 'other';

/**
 * Whether a click on the capsule enters keyboard mode. Not for a selection
 * trigger when the click runs an executable or works a group with the
 * pointer: the selection belongs to the source application, which keeps the
 * focus. A copy of a selection not read yet comes from there, and cut and
 * paste send their keys there. The selection's text being known already
 * changes none of that, so it does not count.
 */
export function clickEntersKeyboardMode(click: { trigger: string; target: CapsuleClickTarget; realClick: boolean }): boolean {
  if (!SELECTION_TRIGGERS.includes(click.trigger)) return true;
  if (click.target === 'executable' || click.target === 'group-popup') return false;
  return !(click.target === 'group-button' && click.realClick);
}

/** Where `target` lies in the capsule frame, by the markers the bar puts on its parts. */
export function clickTargetOf(target: EventTarget | null): CapsuleClickTarget {
  if (!(target instanceof Element)) return 'other';
  if (target.closest('[data-capsule-portal]')) return 'group-popup';
  if (target.closest('.capsule-group-button')) return 'group-button';
  if (target.closest('.executable-button')) return 'executable';
  return 'other';
}

/** A click on the capsule frame: enters keyboard mode unless the click must leave the focus where it is. */
export function handleCapsuleClick(event: { target: EventTarget | null; detail: number }): void {
  const capsule = capsuleStore.getState();
  if (!capsule.visible) return;
  const enters = clickEntersKeyboardMode({
    trigger: capsule.trigger,
    target: clickTargetOf(event.target),
    realClick: event.detail > 0,
  });
  if (enters) void enterKeyboardMode(capsule.showKey);
}
