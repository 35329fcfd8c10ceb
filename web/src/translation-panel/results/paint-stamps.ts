// When each card of the current run first put result text on screen: the
// moment right after the first frame that painted it, on the wall clock
// (`performance.timeOrigin + performance.now()`) so that another window can
// set it against its own start time. `translate.panel.getState` answers
// them; the first-card benchmark reads them.

export interface PaintStamp {
  cardId: string;
  /** The card's result text as committed (at most 200 characters). */
  text: string;
  at: number;
}

export interface PaintStampDeps {
  /** Calls back once the frame after the current commit has been painted. */
  afterNextPaint: (run: () => void) => void;
  now: () => number;
}

/** A frame callback runs before that frame's paint; a task posted from it runs after the paint. */
function afterNextPaint(run: () => void): void {
  const frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (next: () => void) => setTimeout(next, 16);
  frame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      run();
    };
    channel.port2.postMessage(null);
  });
}

const wallClock = () => performance.timeOrigin + performance.now();

export class PaintStamps {
  private run: string | null = null;
  private stamps: PaintStamp[] = [];
  private readonly waiting = new Set<string>();

  constructor(private readonly deps: PaintStampDeps = { afterNextPaint, now: wallClock }) {}

  /** A commit showed `text` in the card: stamped after the next paint unless the card has a stamp in this run. */
  note(correlationId: string | null, cardId: string, text: string): void {
    if (correlationId === null || text === '') return;
    if (this.run !== correlationId) {
      this.run = correlationId;
      this.stamps = [];
      this.waiting.clear();
    }
    if (this.waiting.has(cardId) || this.stamps.some((s) => s.cardId === cardId)) return;
    this.waiting.add(cardId);
    this.deps.afterNextPaint(() => {
      // A newer run began before the frame: this stamp would belong to it.
      if (this.run !== correlationId || !this.waiting.delete(cardId)) return;
      this.stamps.push({ cardId, text: text.slice(0, 200), at: this.deps.now() });
    });
  }

  /** Whether the card still needs a stamp in this run (a cheap test before reading the page). */
  wants(correlationId: string | null, cardId: string): boolean {
    if (correlationId === null) return false;
    if (this.run !== correlationId) return true;
    return !this.waiting.has(cardId) && !this.stamps.some((s) => s.cardId === cardId);
  }

  /** The stamps of the given run, first painted first. */
  of(correlationId: string | null): PaintStamp[] {
    return correlationId !== null && this.run === correlationId ? [...this.stamps] : [];
  }
}

/** The panel page's stamps. */
export const cardPaintStamps = new PaintStamps();
