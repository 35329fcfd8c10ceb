// Panel sessions: one display of one executable's output in the light
// window's mini panel. The window keeps one active session; updates count
// only for it and only with a higher revision.
import { commandBus } from '../command-bus';
import { currentWindowLabel, emitTo, listen } from '../host';
import type { FeedbackRecord, Point } from './types';

export type PanelSessionStatus = 'pending' | 'streaming' | 'done' | 'error' | 'cancelled';

export interface PanelFailure {
  message: string;
  details?: string;
  code?: string;
  raw?: unknown;
}

export interface PanelSession {
  sessionId: string;
  target: string;
  mode: 'static' | 'streaming';
  status: PanelSessionStatus;
  input: Record<string, unknown>;
  results: unknown[];
  failure: PanelFailure | null;
  feedback: FeedbackRecord | null;
  sourceMeta: Record<string, unknown> | null;
  rerunPlan: Record<string, unknown> | null;
  openPolicy: 'eager';
  abortPolicy: 'abort-on-close';
  revision: number;
  createdAt: number;
  updatedAt: number;
}

export type SessionView = Pick<
  PanelSession,
  'sessionId' | 'target' | 'revision' | 'status' | 'mode' | 'input' | 'results' | 'failure' | 'feedback' | 'sourceMeta' | 'rerunPlan' | 'updatedAt'
>;

export function sessionView(s: PanelSession): SessionView {
  const { sessionId, target, revision, status, mode, input, results, failure, feedback, sourceMeta, rerunPlan, updatedAt } = s;
  return { sessionId, target, revision, status, mode, input, results, failure, feedback, sourceMeta, rerunPlan, updatedAt };
}

export interface MiniOpenRequest {
  session: SessionView;
  cursorPosition?: Point;
  monitorBounds?: { x: number; y: number; width: number; height: number };
  dpiScale?: number;
  surfaceInteraction?: Record<string, unknown>;
}

export type MiniOpenReply = { ok: true; sessionId: string; revision: number } | { ok: false; failure: PanelFailure };

/** How the session reaches the mini panel of the light window. */
export interface MiniPanelChannel {
  open(request: MiniOpenRequest): Promise<MiniOpenReply>;
  update(view: SessionView): Promise<void>;
  /** From now on the session's later states also go to the translation panel. */
  markExpanded?(sessionId: string): void;
  unmarkExpanded?(sessionId: string): void;
}

export const MINI_OPEN_TIMEOUT_MS = 1500;

/** What the main side of the handshake needs from the host and the command bus. */
export interface MiniSessionHost {
  /** Emits an event to the light window. */
  emit(event: string, payload: unknown): Promise<void>;
  listen<T>(event: string, handler: (event: { payload: T }) => void): Promise<() => void>;
  execute(id: string, args: unknown): Promise<unknown>;
}

const lightWindowHost: MiniSessionHost = {
  emit: (event, payload) => emitTo('capsule', event, payload),
  listen: (event, handler) => listen(event, handler),
  execute: (id, args) => commandBus.execute(id, args),
};

const TERMINAL: ReadonlySet<PanelSessionStatus> = new Set(['done', 'error', 'cancelled']);
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/**
 * How a later state of an expanded session reaches the translation panel:
 * `main` applies it there itself; any other window (the light window, whose
 * capsule runs executables too) may not, and forwards it to `main`.
 */
export type MirrorRoute = 'apply' | 'forward-to-main';

export const APPLY_MINI_LIVE_SESSION = 'translate.panel.applyMiniLiveSession';
export const FORWARD_MINI_UPDATE = 'panelSession.forwardMiniUpdate';
/** Sessions of other windows whose latest state `main` keeps; a new one pushes out the oldest. */
const FORWARDED_KEPT = 4;

const STATUSES: readonly string[] = ['pending', 'streaming', 'done', 'error', 'cancelled'];

/** A session view as another window sent it; the error names what is wrong. */
export function readForwardedView(value: unknown): SessionView {
  const view = value && typeof value === 'object' ? (value as Partial<SessionView>) : null;
  if (!view) throw new Error('invalid session view: not an object');
  if (typeof view.sessionId !== 'string' || view.sessionId === '') throw new Error('invalid session view: sessionId');
  if (typeof view.revision !== 'number' || !Number.isFinite(view.revision)) throw new Error('invalid session view: revision');
  if (!STATUSES.includes(view.status as string)) throw new Error('invalid session view: status');
  if (typeof view.target !== 'string') throw new Error('invalid session view: target');
  return view as SessionView;
}

/**
 * The main side of the mini panel's handshake: opens sessions in the light
 * window, pushes their updates there, and mirrors the updates of sessions the
 * user expanded into the translation panel.
 */
export class HostMiniPanelChannel implements MiniPanelChannel {
  private readonly expanded = new Set<string>();
  /** The newest state of each session of another window that was forwarded here. */
  private readonly forwardedViews = new Map<string, SessionView>();

  constructor(
    private readonly host: MiniSessionHost,
    private readonly activeSession: () => PanelSession | null,
    private readonly route: () => MirrorRoute = () => 'apply',
  ) {}

  /** Asks the light window to show the session and waits for its reply on a fresh event. */
  async open(request: MiniOpenRequest, timeoutMs = MINI_OPEN_TIMEOUT_MS): Promise<MiniOpenReply> {
    const replyEvent = `panel-session:show-mini:ack:${crypto.randomUUID()}`;
    let settled = false;
    let settle!: (reply: MiniOpenReply) => void;
    const reply = new Promise<MiniOpenReply>((resolve) => {
      settle = (value) => {
        settled = true;
        resolve(value);
      };
    });
    const timer = setTimeout(() => settle({ ok: false, failure: { message: 'panelSessions.miniOpenTimedOut' } }), timeoutMs);
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await this.host.listen<MiniOpenReply>(replyEvent, (event) => settle(event.payload));
      // Past the time-out the caller has given the session up: do not show it late.
      if (!settled) await this.host.emit('panel-session:show-mini', { ...request, replyEvent });
      return await reply;
    } catch (error) {
      return { ok: false, failure: { message: errorText(error) } };
    } finally {
      clearTimeout(timer);
      unlisten?.();
    }
  }

  /** Sends the view to the mini panel and, for an expanded session, to the translation panel. */
  async update(view: SessionView): Promise<void> {
    // Decided before any wait, so that updates sent one after another mirror in order.
    const mirror = this.expanded.has(view.sessionId);
    if (mirror && TERMINAL.has(view.status)) this.expanded.delete(view.sessionId);
    let emitFailure: { error: unknown } | null = null;
    try {
      await this.host.emit('panel-session:update-mini', view);
    } catch (error) {
      console.warn('[panel-session] emit mini session update failed:', error);
      emitFailure = { error };
    }
    if (mirror) await this.mirror(view);
    if (emitFailure) throw emitFailure.error;
  }

  markExpanded(sessionId: string): void {
    this.expanded.add(sessionId);
  }

  unmarkExpanded(sessionId: string): void {
    this.expanded.delete(sessionId);
    this.forwardedViews.delete(sessionId);
  }

  /**
   * The session's newest state as the translation panel shows it, while it is
   * expanded and still in the mini panel: this window's active session, or
   * the last state another window forwarded.
   */
  expandedSnapshot(sessionId: string): ((PanelSession | SessionView) & { target: 'translation-panel' }) | null {
    if (!this.expanded.has(sessionId)) return null;
    const active = this.activeSession();
    if (active && active.sessionId === sessionId) return active.target === 'mini' ? { ...active, target: 'translation-panel' } : null;
    const forwarded = this.forwardedViews.get(sessionId);
    if (!forwarded || forwarded.target !== 'mini') return null;
    // The final state: nothing follows it, so the expansion ends with this answer.
    if (TERMINAL.has(forwarded.status)) this.unmarkExpanded(sessionId);
    return { ...forwarded, target: 'translation-panel' };
  }

  /**
   * `main`: a later state of a session that another window runs, forwarded
   * because only `main` may hand it to the translation panel. It is kept
   * (even before the expansion is marked here, which it may overtake) and
   * mirrored while the session is expanded; an older revision than the one
   * kept is ignored. Answers whether it was mirrored.
   */
  async forwarded(value: unknown): Promise<boolean> {
    const view = readForwardedView(value);
    if (view.target !== 'mini' || this.activeSession()?.sessionId === view.sessionId) return false;
    const kept = this.forwardedViews.get(view.sessionId);
    if (kept && view.revision <= kept.revision) return false;
    this.keepForwarded(view);
    if (!this.expanded.has(view.sessionId)) return false;
    if (TERMINAL.has(view.status)) this.unmarkExpanded(view.sessionId);
    await this.applyToPanel(view);
    return true;
  }

  private keepForwarded(view: SessionView): void {
    this.forwardedViews.delete(view.sessionId);
    this.forwardedViews.set(view.sessionId, view);
    for (const id of this.forwardedViews.keys()) {
      if (this.forwardedViews.size <= FORWARDED_KEPT) break;
      this.forwardedViews.delete(id);
    }
  }

  private async mirror(view: SessionView): Promise<void> {
    if (this.route() === 'apply') {
      await this.applyToPanel(view);
      return;
    }
    try {
      await this.host.execute(FORWARD_MINI_UPDATE, view);
    } catch (error) {
      console.warn('[panel-session] mirror expanded mini session update failed:', error);
    }
  }

  private async applyToPanel(view: SessionView): Promise<void> {
    try {
      await this.host.execute(APPLY_MINI_LIVE_SESSION, {
        liveCorrelationId: view.sessionId,
        session: { ...view, target: 'translation-panel' },
        followUp: true,
      });
    } catch (error) {
      console.warn('[panel-session] mirror expanded mini session update failed:', error);
    }
  }
}

/** This window's channel; its snapshots read this window's session store. */
export const hostMiniPanelChannel = new HostMiniPanelChannel(
  lightWindowHost,
  () => panelSessions.getActive(),
  () => (currentWindowLabel() === 'main' ? 'apply' : 'forward-to-main'),
);

export const openMiniPanelSession = (request: MiniOpenRequest, timeoutMs?: number) => hostMiniPanelChannel.open(request, timeoutMs);
export const emitMiniPanelSessionUpdate = (view: SessionView) => hostMiniPanelChannel.update(view);
export const markMiniPanelSessionExpanded = (sessionId: string) => hostMiniPanelChannel.markExpanded(sessionId);
export const unmarkMiniPanelSessionExpanded = (sessionId: string) => hostMiniPanelChannel.unmarkExpanded(sessionId);
export const getExpandedMiniPanelSessionSnapshot = (sessionId: string) => hostMiniPanelChannel.expandedSnapshot(sessionId);
/** `main`: a later state of an expanded session of the light window (`panelSession.forwardMiniUpdate`). */
export const forwardedMiniPanelSessionUpdate = (view: unknown) => hostMiniPanelChannel.forwarded(view);

type Listener = (session: PanelSession | null) => void;

export class PanelSessionStore {
  private active: PanelSession | null = null;
  private listeners = new Set<Listener>();
  /** How to stop the run that feeds each session, while it runs. */
  private readonly runs = new Map<string, () => void>();

  constructor(private channel: MiniPanelChannel = hostMiniPanelChannel) {}

  setChannel(channel: MiniPanelChannel): void {
    this.channel = channel;
  }

  get miniChannel(): MiniPanelChannel {
    return this.channel;
  }

  getActive(): PanelSession | null {
    return this.active;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  create(executableId: string, fields: Omit<PanelSession, 'sessionId' | 'status' | 'revision' | 'createdAt' | 'updatedAt' | 'results' | 'failure' | 'feedback'>): PanelSession {
    const now = Date.now();
    this.active = {
      ...fields,
      sessionId: `${executableId}:${crypto.randomUUID()}`,
      status: 'pending',
      results: [],
      failure: null,
      feedback: null,
      revision: 1,
      createdAt: now,
      updatedAt: now,
    };
    this.tell();
    return this.active;
  }

  isActive(sessionId: string): boolean {
    return this.active?.sessionId === sessionId;
  }

  /** The session is active and not cancelled: its run may still feed it. */
  isLive(sessionId: string): boolean {
    return this.active?.sessionId === sessionId && this.active.status !== 'cancelled';
  }

  /** Registers how to stop the session's run; the answer unregisters it. */
  linkRun(sessionId: string, abort: () => void): () => void {
    this.runs.set(sessionId, abort);
    return () => {
      if (this.runs.get(sessionId) === abort) this.runs.delete(sessionId);
    };
  }

  /**
   * Applies a change as the next revision of the active session and pushes
   * the view. A cancelled session takes no more changes: whatever its run
   * still delivers comes too late.
   */
  apply(sessionId: string, patch: Partial<PanelSession>): PanelSession | null {
    if (!this.active || this.active.sessionId !== sessionId || this.active.status === 'cancelled') return null;
    this.active = { ...this.active, ...patch, revision: this.active.revision + 1, updatedAt: Date.now() };
    this.tell();
    const view = sessionView(this.active);
    this.channel.update(view).catch(() => {});
    return this.active;
  }

  /**
   * Takes an update made from the active session (same session and target, a
   * higher revision) as it stands, and pushes the view.
   */
  applyRevision(update: Pick<PanelSession, 'sessionId' | 'target' | 'revision' | 'input' | 'rerunPlan'>): boolean {
    const active = this.active;
    if (!active || active.sessionId !== update.sessionId || active.target !== update.target || update.revision <= active.revision) return false;
    this.active = { ...active, input: update.input, rerunPlan: update.rerunPlan, revision: update.revision, updatedAt: Date.now() };
    this.tell();
    this.channel.update(sessionView(this.active)).catch(() => {});
    return true;
  }

  complete(sessionId: string, results: unknown[]) {
    return this.apply(sessionId, { status: 'done', results });
  }

  fail(sessionId: string, failure: PanelFailure) {
    return this.apply(sessionId, { status: 'error', failure });
  }

  cancel(sessionId: string, feedback?: FeedbackRecord | null) {
    if (this.active?.sessionId === sessionId && this.active.status === 'cancelled') return this.active;
    return this.apply(sessionId, { status: 'cancelled', feedback: feedback ?? null });
  }

  /**
   * The panel showing the session was closed: the session is cancelled and,
   * under `abort-on-close`, its run is stopped. Answers the cancelled session
   * (null when it is not the active one).
   */
  close(sessionId: string): PanelSession | null {
    const cancelled = this.cancel(sessionId);
    if (cancelled?.abortPolicy === 'abort-on-close') this.runs.get(sessionId)?.();
    return cancelled;
  }

  reset(): void {
    this.active = null;
    this.tell();
  }

  private tell(): void {
    for (const listener of [...this.listeners]) listener(this.active);
  }
}

export const panelSessions = new PanelSessionStore();

const copyOf = <T>(value: T): T => (value === null || value === undefined ? value : structuredClone(value));

export interface MiniCloseAnswer {
  closed: boolean;
  session: PanelSession | null;
}

/**
 * Closing the mini panel's session in the window that runs it: only the
 * active, not yet cancelled session with that id and target `mini` closes;
 * otherwise the answer carries the session as it is (or null).
 */
export function closeMiniSession(store: PanelSessionStore, sessionId: unknown): MiniCloseAnswer {
  const session = store.getActive();
  if (!session || session.sessionId !== sessionId || session.target !== 'mini' || session.status === 'cancelled') {
    return { closed: false, session: copyOf(session) };
  }
  return { closed: true, session: copyOf(store.close(session.sessionId) ?? session) };
}

/** A copy of the active session when its id (and the target, when given) match; else null. */
export function activeSessionSnapshot(store: PanelSessionStore, sessionId: unknown, target?: unknown): PanelSession | null {
  const session = store.getActive();
  if (!session || session.sessionId !== sessionId) return null;
  if (target !== undefined && session.target !== target) return null;
  return copyOf(session);
}

/** Main window: a closed mini panel closes the active mini session it showed. */
export async function setupMiniPanelSessionMainEvents(store: PanelSessionStore = panelSessions): Promise<() => void> {
  return listen<{ sessionId?: string }>('panel-session:mini-closed', ({ payload }) => {
    closeMiniSession(store, payload?.sessionId);
  });
}
