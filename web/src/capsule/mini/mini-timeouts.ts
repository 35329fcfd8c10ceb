// Closing the mini panel by itself, so that a card nobody looks at does not
// stay over the next program: `translation.miniMouseLeaveTimeout` after the
// pointer left it, `translation.miniInactivityTimeout` after it was shown or
// last used while the pointer is elsewhere. Never while the pointer is on it
// or its text is being edited. A time-out of 0 or less is off.

export interface MiniTimeoutSettings {
  mouseLeaveMs: number;
  inactivityMs: number;
}

export interface MiniTimeoutEnvironment {
  dismiss(reason: 'mouse-leave-timeout' | 'inactivity-timeout'): void;
  isEditing(): boolean;
  /** The pointer is over the page now (it may have been there since the show, without an enter event). */
  pointerOver(): boolean;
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
  let inside = false;
  let stopped = false;
  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const arm = (reason: 'mouse-leave-timeout' | 'inactivity-timeout', ms: number) => {
    clear();
    if (stopped || ms <= 0) return;
    timer = setTimeout(() => {
      timer = null;
      if (stopped || inside) return;
      // Reading or typing in the card keeps it; the wait starts again.
      if (env.isEditing() || env.pointerOver()) return arm(reason, ms);
      console.debug(`[mini-dismiss] fire ${reason} timeoutMs=${ms}`);
      env.dismiss(reason);
    }, ms);
  };
  arm('inactivity-timeout', settings.inactivityMs);
  return {
    pointerEntered() {
      inside = true;
      clear();
    },
    pointerLeft() {
      inside = false;
      arm('mouse-leave-timeout', settings.mouseLeaveMs);
    },
    activity() {
      if (!inside) arm('inactivity-timeout', settings.inactivityMs);
    },
    stop() {
      stopped = true;
      clear();
    },
  };
}
