// The surface coordinator: a pure reducer over ownership events with ordered
// tokens, deciding whether a dismiss intent closes the owner, is older than
// it, or is aimed at it. The page keeps one live state and a trace of the
// last 80 decisions for diagnostics.
export type SurfaceName = 'capsule' | 'mini' | 'toast' | 'tray-popup' | 'workflow-prompt';
export type TokenSource = 'pointer' | 'keyboard' | 'programmatic' | 'local-command';

export interface SurfaceToken {
  order: number;
  source: TokenSource;
  mouseSeq?: number;
  transactionId?: string;
}

export interface SurfaceOwner {
  surface: SurfaceName;
  ownerToken: SurfaceToken;
  instanceSeq: number;
}

export interface Point {
  x: number;
  y: number;
}

export type SurfaceEvent =
  | { eventType: 'openSurface' | 'replaceSurface' | 'overlaySurface'; surface: SurfaceName; token: SurfaceToken }
  | { eventType: 'closeSurface'; surface?: SurfaceName; token: SurfaceToken; reason?: string }
  | {
      eventType: 'dismissIntent';
      intent: 'outside-pointer' | 'explicit-close';
      token: SurfaceToken;
      point?: Point;
      hitSurface?: SurfaceName | 'outside' | 'unknown';
    };

export type SurfaceDecision =
  | 'opened-exclusive'
  | 'opened-overlay'
  | 'ignored-nonmatching-surface'
  | 'closed-explicit'
  | 'ignored-no-exclusive'
  | 'ignored-same-token'
  | 'ignored-hit-surface'
  | 'closed-exclusive';

export interface SurfaceTraceEntry {
  event: SurfaceEvent['eventType'];
  surface: SurfaceName | null;
  token: SurfaceToken;
  decision: SurfaceDecision;
  point?: Point;
  hitSurface?: string;
  at: number;
}

export interface SurfaceCoordinatorState {
  phase: 'idle' | 'visible';
  exclusive: SurfaceOwner | null;
  overlays: SurfaceOwner[];
  nextInstanceSeq: number;
  trace: SurfaceTraceEntry[];
}

export const TRACE_LIMIT = 80;

export function initialCoordinatorState(): SurfaceCoordinatorState {
  return { phase: 'idle', exclusive: null, overlays: [], nextInstanceSeq: 1, trace: [] };
}

/** Whether `intent` is not newer than `owner` (so it cannot close it). */
export function isNotNewer(intent: SurfaceToken, owner: SurfaceToken): boolean {
  if (intent.source === 'pointer' && owner.source === 'pointer' && typeof intent.mouseSeq === 'number' && typeof owner.mouseSeq === 'number') {
    return intent.mouseSeq <= owner.mouseSeq;
  }
  if (intent.source === owner.source) return intent.order <= owner.order;
  return false;
}

function withTrace(state: SurfaceCoordinatorState, entry: Omit<SurfaceTraceEntry, 'at'>): SurfaceCoordinatorState {
  const trace = [...state.trace, { ...entry, at: Date.now() }];
  return { ...state, trace: trace.slice(-TRACE_LIMIT) };
}

export function reduceSurfaceEvent(state: SurfaceCoordinatorState, event: SurfaceEvent): SurfaceCoordinatorState {
  switch (event.eventType) {
    case 'openSurface':
    case 'replaceSurface':
    case 'overlaySurface': {
      const owner: SurfaceOwner = { surface: event.surface, ownerToken: event.token, instanceSeq: state.nextInstanceSeq };
      const overlay = event.eventType === 'overlaySurface';
      const next: SurfaceCoordinatorState = {
        ...state,
        exclusive: overlay ? state.exclusive : owner,
        overlays: overlay ? [...state.overlays, owner] : state.overlays,
        phase: 'visible',
        nextInstanceSeq: state.nextInstanceSeq + 1,
      };
      return withTrace(next, {
        event: event.eventType,
        surface: event.surface,
        token: event.token,
        decision: overlay ? 'opened-overlay' : 'opened-exclusive',
      });
    }
    case 'closeSurface': {
      const owner = state.exclusive;
      const mismatch = event.surface !== undefined && owner !== null && owner.surface !== event.surface;
      const exclusive = mismatch ? owner : null;
      const phase = exclusive || state.overlays.length > 0 ? 'visible' : 'idle';
      return withTrace(
        { ...state, exclusive, phase },
        {
          event: 'closeSurface',
          surface: event.surface ?? owner?.surface ?? null,
          token: event.token,
          decision: mismatch ? 'ignored-nonmatching-surface' : 'closed-explicit',
        },
      );
    }
    case 'dismissIntent': {
      const owner = state.exclusive;
      const base = { event: 'dismissIntent' as const, surface: owner?.surface ?? null, token: event.token, point: event.point, hitSurface: event.hitSurface };
      if (!owner) return withTrace(state, { ...base, decision: 'ignored-no-exclusive' });
      if (isNotNewer(event.token, owner.ownerToken)) return withTrace(state, { ...base, decision: 'ignored-same-token' });
      if (event.hitSurface === owner.surface) return withTrace(state, { ...base, decision: 'ignored-hit-surface' });
      const phase = state.overlays.length > 0 ? 'visible' : 'idle';
      return withTrace({ ...state, exclusive: null, phase }, { ...base, decision: 'closed-exclusive' });
    }
  }
}

/** The page-wide coordinator: live state, order counter, pointer sequences and transactions. */
export interface PointerSequenceStart {
  mouseSeq: number;
  x: number;
  y: number;
  sourceHwnd?: number | null;
  sourcePid?: number | null;
  token: SurfaceToken;
}

export interface InteractionTransaction {
  id: string;
  surface: SurfaceName;
  executableId: string;
  token: SurfaceToken;
}

export interface SurfaceInteraction {
  transactionId: string;
  tokenOrder: number;
  tokenSource: TokenSource;
  pointerMouseSeq?: number;
  sourceSurface: SurfaceName;
}

export class SurfaceCoordinator {
  private live = initialCoordinatorState();
  private orderCounter = 1;
  private lastPointer: PointerSequenceStart | null = null;
  private transaction: InteractionTransaction | null = null;

  dispatch(event: SurfaceEvent): SurfaceCoordinatorState {
    this.orderCounter = Math.max(this.orderCounter, event.token.order + 1);
    this.live = reduceSurfaceEvent(this.live, event);
    return this.live;
  }

  getState(): SurfaceCoordinatorState {
    return this.live;
  }

  replay(events: SurfaceEvent[]): SurfaceCoordinatorState {
    return events.reduce(reduceSurfaceEvent, initialCoordinatorState());
  }

  newToken(source: TokenSource = 'programmatic'): SurfaceToken {
    return { order: this.orderCounter++, source };
  }

  pointerToken(mouseSeq: number): SurfaceToken {
    this.orderCounter = Math.max(this.orderCounter, mouseSeq + 1);
    return { order: mouseSeq, source: 'pointer', mouseSeq };
  }

  recordPointerSequenceStart(start: Omit<PointerSequenceStart, 'token'>): PointerSequenceStart {
    this.lastPointer = { ...start, token: this.pointerToken(start.mouseSeq) };
    return this.lastPointer;
  }

  lastPointerSequence(): PointerSequenceStart | null {
    return this.lastPointer;
  }

  beginTransaction(surface: SurfaceName, executableId: string, source: TokenSource): InteractionTransaction {
    const id = crypto.randomUUID();
    const base = source === 'pointer' && this.lastPointer ? this.lastPointer.token : this.newToken(source);
    this.transaction = { id, surface, executableId, token: { ...base, transactionId: id } };
    return this.transaction;
  }

  activeTransaction(): InteractionTransaction | null {
    return this.transaction;
  }

  endTransaction(id: string): void {
    if (this.transaction?.id === id) this.transaction = null;
  }

  /** The last decision, and whether it closed `surface` (the owner before the dispatch). */
  dispatchDismiss(surface: SurfaceName, event: Extract<SurfaceEvent, { eventType: 'dismissIntent' }>): { closed: boolean; decision: SurfaceDecision } {
    const ownerBefore = this.live.exclusive?.surface;
    const state = this.dispatch(event);
    const decision = state.trace[state.trace.length - 1].decision;
    return { closed: ownerBefore === surface && decision === 'closed-exclusive', decision };
  }
}

export function interactionOf(transaction: InteractionTransaction): SurfaceInteraction {
  return {
    transactionId: transaction.id,
    tokenOrder: transaction.token.order,
    tokenSource: transaction.token.source,
    pointerMouseSeq: transaction.token.mouseSeq,
    sourceSurface: transaction.surface,
  };
}

/** The page's one coordinator. */
export const surfaceCoordinator = new SurfaceCoordinator();
