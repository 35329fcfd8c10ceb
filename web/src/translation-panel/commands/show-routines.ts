// The main window's side of the panel commands: show and place the panel,
// wait until its page answers, check that the user can see it, then hand the
// work to the panel's own apply command.
import { waitForTranslationBus } from '../../command-bus/registrations/helpers';
import { storeGet } from '../../shell/store';
import type { Point } from '../placement/geometry';
import type { WindowPlacement } from '../placement/show-window';
import type { WindowLifecycleRecord } from '../window/lifecycle';
import {
  getTranslationRuntimeState,
  hideIfSupersededByHide,
  isShowStillCurrent,
  isTranslationStillOpenWith,
} from '../../translation-engine/limits';

const PREFIX = '[translation.panel]';

export interface ShowArgs {
  windowPosition?: string;
  showNearCursor?: boolean;
  cursorPosition?: Point;
  openIntent?: 'explicitOpen' | null;
  [key: string]: unknown;
}

/** The mini panel's expanded-session bookkeeping (owned by the light window's area). */
export interface MiniPanelSessions {
  markExpanded: (sessionId: string) => void;
  unmarkExpanded: (sessionId: string) => void;
  getExpandedSnapshot: (sessionId: string) => { sessionId: string } | null;
}

export interface ShowRoutineDeps {
  placement: WindowPlacement;
  emitTo: (target: string, event: string, payload: unknown) => Promise<void>;
  execute: (id: string, args?: unknown) => Promise<unknown>;
  /** Resolves once the panel's page answers on the bus; fails after 50 tries. */
  waitForPanel?: () => Promise<void>;
  miniSessions?: () => MiniPanelSessions | null;
}

const isPoint = (value: unknown): value is Point =>
  typeof value === 'object' && value !== null && typeof (value as Point).x === 'number' && typeof (value as Point).y === 'number';

export class PanelShowRoutines {
  constructor(private readonly deps: ShowRoutineDeps) {}

  private waitForPanel(): Promise<void> {
    return (this.deps.waitForPanel ?? (() => waitForTranslationBus()))();
  }

  async show(args: ShowArgs = {}): Promise<WindowLifecycleRecord | null> {
    this.deps.emitTo('translation', 'translation:show', { panelMode: 'full' }).catch(() => {});
    let mode = typeof args.windowPosition === 'string' ? args.windowPosition : undefined;
    if (!mode && args.showNearCursor === true) mode = storeGet<string>('translation.windowPosition');
    const openIntent = args.openIntent === 'explicitOpen' ? ('explicitOpen' as const) : undefined;
    const options = openIntent ? { openIntent } : {};
    const { placement } = this.deps;
    const cursor = isPoint(args.cursorPosition) ? args.cursorPosition : undefined;
    if (mode === 'smart-follow' && cursor) {
      try {
        return await placement.smartFollow.show({ cursorPosition: cursor, openIntent: openIntent ?? null });
      } catch {
        return placement.showWindow('translation', options);
      }
    }
    if (mode === 'near-cursor') {
      try {
        return await placement.showNearCursor(cursor, options);
      } catch {
        return placement.showWindow('translation', options);
      }
    }
    return placement.showWindow('translation', options);
  }

  /** Whether a shown panel should take the apply; hides it again when a newer hide overtook the show. */
  async applyCheck(record: WindowLifecycleRecord | null): Promise<boolean> {
    // The window's state is read alongside the lifecycle record (it never
    // rejects) and used only when the show is still current.
    const runtime = getTranslationRuntimeState(PREFIX);
    if (await isShowStillCurrent(record, PREFIX)) {
      return isTranslationStillOpenWith(await runtime, record);
    }
    await hideIfSupersededByHide(record, PREFIX);
    return false;
  }

  /**
   * Show routine and readiness wait; the probe of the panel's page runs while
   * the window is shown and placed, since it needs nothing of the show: the
   * page almost always answers before the placement ends, which takes a
   * cross-window round trip off the way to the apply.
   */
  async showAndWait(args: ShowArgs = {}): Promise<WindowLifecycleRecord | null> {
    // The show starts first so that its `translation:show` event leaves before the probe.
    const shown = this.show(args);
    const ready = this.waitForPanel();
    // A failed show propagates; the probe's own failure is then of no interest.
    ready.catch(() => {});
    const record = await shown;
    await ready;
    return record;
  }

  /** Show routine, readiness wait and apply check; then the apply command, unless the check failed. */
  /** Whether the panel took the apply: false when it was hidden again or left unseen. */
  async showThenApply(apply: string, args: ShowArgs = {}): Promise<boolean> {
    const record = await this.showAndWait(args);
    if (!(await this.applyCheck(record))) return false;
    await this.deps.execute(apply, args);
    return true;
  }

  async showMiniLiveSession(args: ShowArgs & { session?: { sessionId: string }; liveCorrelationId?: string; followMiniSessionUpdates?: boolean }): Promise<void> {
    const sessions = args.followMiniSessionUpdates ? (this.deps.miniSessions?.() ?? null) : null;
    if (!sessions || !args.session) {
      await this.showThenApply('translate.panel.applyMiniLiveSession', args);
      return;
    }
    const sessionId = args.session.sessionId;
    sessions.markExpanded(sessionId);
    try {
      const record = await this.showAndWait(args);
      if (!(await this.applyCheck(record))) {
        sessions.unmarkExpanded(sessionId);
        return;
      }
      const snapshot = sessions.getExpandedSnapshot(sessionId);
      await this.deps.execute('translate.panel.applyMiniLiveSession', {
        ...args,
        liveCorrelationId: args.liveCorrelationId ?? snapshot?.sessionId ?? sessionId,
        session: snapshot ?? args.session,
      });
    } catch (error) {
      sessions.unmarkExpanded(sessionId);
      throw error;
    }
  }
}
