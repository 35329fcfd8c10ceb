// The page's view of whether the translation window is shown: two states kept
// in step with the native window, plus the page's copy of the host's pin.
export type TranslationWindowState = 'hidden' | 'visible';

type ChangeListener = (state: TranslationWindowState) => void;
type TransitionListener = (next: TranslationWindowState, previous: TranslationWindowState) => void;

const ALLOWED: Record<TranslationWindowState, TranslationWindowState[]> = {
  hidden: ['visible'],
  visible: ['hidden'],
};

export class TranslationWindowMachine {
  private state: TranslationWindowState = 'hidden';
  private readonly changeListeners = new Set<ChangeListener>();
  private readonly transitionListeners = new Set<TransitionListener>();

  get current(): TranslationWindowState {
    return this.state;
  }

  /** Moves to `next`; false when already there or the move is not allowed. */
  transition(next: TranslationWindowState): boolean {
    if (next === this.state) return false;
    if (!ALLOWED[this.state].includes(next)) {
      console.warn(`[state-machine] blocked: ${this.state} → ${next}`);
      return false;
    }
    const previous = this.state;
    this.state = next;
    for (const listener of [...this.changeListeners]) listener(next);
    for (const listener of [...this.transitionListeners]) listener(next, previous);
    return true;
  }

  subscribe(listener: ChangeListener): () => void {
    this.changeListeners.add(listener);
    return () => this.changeListeners.delete(listener);
  }

  onTransition(listener: TransitionListener): () => void {
    this.transitionListeners.add(listener);
    return () => this.transitionListeners.delete(listener);
  }
}

export const translationWindowMachine = new TranslationWindowMachine();

let pinned = false;

export function isTranslationPinned(): boolean {
  return pinned;
}

export function setTranslationPinnedFlag(value: boolean): void {
  pinned = value;
}
