// Panel sessions: one display of one executable's output in the light
// window's mini panel. The window keeps one active session; updates count
// only for it and only with a higher revision.
import { emitTo, listen } from '../host';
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
}

export const MINI_OPEN_TIMEOUT_MS = 1500;

/** The main side of the handshake: ask the light window to show the session and wait for its reply. */
export const hostMiniPanelChannel: MiniPanelChannel = {
  async open(request) {
    const replyEvent = `panel-session:show-mini:ack:${crypto.randomUUID()}`;
    let stop: (() => void) | null = null;
    try {
      return await new Promise<MiniOpenReply>((resolve) => {
        const timer = setTimeout(() => resolve({ ok: false, failure: { message: 'panelSessions.miniOpenTimedOut' } }), MINI_OPEN_TIMEOUT_MS);
        listen<MiniOpenReply>(replyEvent, (event) => {
          clearTimeout(timer);
          resolve(event.payload);
        })
          .then((unlisten) => {
            stop = unlisten;
            return emitTo('capsule', 'panel-session:show-mini', { ...request, replyEvent });
          })
          .catch((error) => {
            clearTimeout(timer);
            resolve({ ok: false, failure: { message: error instanceof Error ? error.message : String(error) } });
          });
      });
    } finally {
      (stop as (() => void) | null)?.();
    }
  },
  async update(view) {
    try {
      await emitTo('capsule', 'panel-session:update-mini', view);
    } catch (error) {
      console.warn('[panel-session] emit mini session update failed:', error);
      throw error;
    }
  },
};

type Listener = (session: PanelSession | null) => void;

export class PanelSessionStore {
  private active: PanelSession | null = null;
  private listeners = new Set<Listener>();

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

  /** Applies a change as the next revision of the active session and pushes the view. */
  apply(sessionId: string, patch: Partial<PanelSession>): PanelSession | null {
    if (!this.active || this.active.sessionId !== sessionId) return null;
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

  reset(): void {
    this.active = null;
    this.tell();
  }

  private tell(): void {
    for (const listener of [...this.listeners]) listener(this.active);
  }
}

export const panelSessions = new PanelSessionStore();

/** Main window: a closed mini panel cancels the active mini session it showed. */
export async function setupMiniPanelSessionMainEvents(store: PanelSessionStore = panelSessions): Promise<() => void> {
  return listen<{ sessionId?: string }>('panel-session:mini-closed', ({ payload }) => {
    const active = store.getActive();
    if (active && active.target === 'mini' && active.sessionId === payload?.sessionId && active.status !== 'cancelled') {
      store.cancel(active.sessionId);
    }
  });
}
