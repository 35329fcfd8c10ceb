// Who owns the light window: one finite-state machine per light page. Every
// surface asks it for a transition before it shows anything.
export type LightWindowState = 'idle' | 'capsule' | 'toast' | 'tray-popup' | 'mini' | 'workflow-prompt';

type Listener = () => void;
type TransitionListener<S> = (next: S, previous: S) => void;

export class StateMachine<S extends string> {
  private current: S;
  private readonly subscribers = new Set<Listener>();
  private readonly transitionListeners = new Set<TransitionListener<S>>();

  constructor(
    initial: S,
    private readonly allowed: Record<S, readonly S[]>,
  ) {
    this.current = initial;
  }

  get state(): S {
    return this.current;
  }

  can(target: S): boolean {
    return target !== this.current && this.allowed[this.current].includes(target);
  }

  to(target: S): boolean {
    if (target === this.current) return false;
    if (!this.allowed[this.current].includes(target)) {
      console.warn(`[state-machine] blocked: ${this.current} → ${target}`);
      return false;
    }
    const previous = this.current;
    this.current = target;
    for (const fn of [...this.subscribers]) fn();
    for (const fn of [...this.transitionListeners]) fn(target, previous);
    return true;
  }

  subscribe(fn: Listener): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  onTransition(fn: TransitionListener<S>): () => void {
    this.transitionListeners.add(fn);
    return () => this.transitionListeners.delete(fn);
  }
}

export const LIGHT_WINDOW_TRANSITIONS: Record<LightWindowState, readonly LightWindowState[]> = {
  idle: ['capsule', 'toast', 'tray-popup', 'mini', 'workflow-prompt'],
  capsule: ['idle', 'toast', 'tray-popup', 'mini', 'workflow-prompt'],
  toast: ['idle'],
  'tray-popup': ['idle'],
  mini: ['idle', 'capsule', 'toast', 'tray-popup', 'workflow-prompt'],
  'workflow-prompt': ['idle'],
};

export function createLightWindowMachine(): StateMachine<LightWindowState> {
  return new StateMachine<LightWindowState>('idle', LIGHT_WINDOW_TRANSITIONS);
}

/** The page's one machine. */
export const lightWindowMachine = createLightWindowMachine();
