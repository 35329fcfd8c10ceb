// Closing the mini panel by itself, so that a card nobody looks at does not
// stay over the next program: `translation.miniMouseLeaveTimeout` after the
// pointer left it, `translation.miniInactivityTimeout` after it was shown or
// last used while the pointer is elsewhere. Never while the pointer is on it
// or its text is being edited. A time-out of 0 or less is off.
//
// Where the pointer is comes from the host, not from the page's own enter
// and leave events: a window shown or moved under a pointer that stays still
// hears no enter, and one moved away from under it no leave, so the page's
// hover state can be stale in both directions. The page's events only say
// when to look again.

export const ON_PANEL_RECHECK_MS = 250;

export interface MiniTimeoutSettings {
  mouseLeaveMs: number;
  inactivityMs: number;
}

type Reason = 'mouse-leave-timeout' | 'inactivity-timeout';

export interface MiniTimeoutEnvironment {
  dismiss(reason: Reason): void;
  isEditing(): boolean;
  /** Whether the pointer is on the panel's window now, as the host sees it; null when that cannot be told. */
  pointerOnPanel(): Promise<boolean | null>;
}

export interface MiniTimeouts {
  pointerEntered(): void;
  pointerLeft(): void;
  /** A key, a wheel turn or a click in the page. */
  activity(): void;
  stop(): void;
}

const usable = (ms: unknown): number => (typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : 0);

export function miniTimeoutSettings(read: (key: string) => unknown): MiniTimeoutSettings {
  return { mouseLeaveMs: usable(read('translation.miniMouseLeaveTimeout')), inactivityMs: usable(read('translation.miniInactivityTimeout')) };
}

export function startMiniTimeouts(settings: MiniTimeoutSettings, env: MiniTimeoutEnvironment): MiniTimeouts {
  let timer: ReturnType<typeof setTimeout> | null = null;
  // Bumped by every new wait, so that a host answer for an older one is dropped.
  let generation = 0;
  let watching = false;
  // The page's own last word on the pointer, used only when the host cannot tell.
  let enteredByEvents = false;
  let stopped = false;
  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    generation += 1;
  };
  const ask = async (): Promise<boolean> => {
    try {
      return (await env.pointerOnPanel()) ?? enteredByEvents;
    } catch (error) {
      console.warn('[mini-dismiss] pointer position check failed:', error);
      return enteredByEvents;
    }
  };
  const later = (ms: number, then: () => Promise<void>) => {
    clear();
    if (stopped) return;
    const mine = generation;
    timer = setTimeout(() => {
      timer = null;
      if (!stopped && mine === generation) void then();
    }, ms);
  };
  const current = () => generation;
  // Waits the time-out, then closes the panel unless the pointer is on it or its text is edited.
  const arm = (reason: Reason, ms: number) => {
    watching = false;
    if (ms <= 0) return clear();
    later(ms, async () => {
      if (env.isEditing()) return arm(reason, ms);
      const mine = current();
      const on = await ask();
      if (stopped || mine !== current()) return;
      if (on) return watch();
      console.info(`[mini-dismiss] fire ${reason} timeoutMs=${ms}`);
      env.dismiss(reason);
    });
  };
  // The pointer is on the panel: look again until it is gone, then the leave time-out runs.
  const watch = () => {
    watching = true;
    later(ON_PANEL_RECHECK_MS, async () => {
      const mine = current();
      const on = await ask();
      if (stopped || mine !== current()) return;
      if (on) return watch();
      arm('mouse-leave-timeout', settings.mouseLeaveMs);
    });
  };
  arm('inactivity-timeout', settings.inactivityMs);
  return {
    pointerEntered() {
      enteredByEvents = true;
      if (!watching) watch();
    },
    pointerLeft() {
      enteredByEvents = false;
      arm('mouse-leave-timeout', settings.mouseLeaveMs);
    },
    activity() {
      if (!watching) arm('inactivity-timeout', settings.inactivityMs);
    },
    stop() {
      stopped = true;
      clear();
    },
  };
}
