// One slot for a callback that fills the panel the next time it is sized
// (the history restore command sets it).
let pending: (() => void) | null = null;

export function setPendingRestoreAction(action: (() => void) | null): void {
  pending = action;
}

/** Runs and clears the pending action, if any. */
export function runPendingRestoreAction(): void {
  const action = pending;
  pending = null;
  action?.();
}
