// Writes a whole list under one key, in the order the page asked for it, and
// recognises the page's own writes when the file announces them again.
//
// A list that arrives from the file is judged by `judge`:
// - while a write of this page is under way, anything that arrives is older
//   than what the page holds (the last mutation wins): "stale";
// - the echo of one of this page's earlier writes, when a later one is still
//   to be echoed, is "stale" too;
// - the echo of its latest write, or another window's list, is "apply".
import type { KvStore } from './kvLayer';
import { stableJson } from './util';

export class ItemsWriter {
  private chain: Promise<void> = Promise.resolve();
  private inFlight = 0;
  private unechoed: string[] = [];

  constructor(
    private readonly store: KvStore,
    private readonly key: string,
  ) {}

  get busy(): boolean {
    return this.inFlight > 0;
  }

  /** One mutation with `items`, after every earlier write; rejects with its error. */
  write(items: unknown): Promise<void> {
    const text = stableJson(items);
    this.inFlight += 1;
    this.unechoed.push(text);
    const write = this.chain.then(() => this.store.set(this.key, items));
    this.chain = write.catch(() => undefined);
    return write
      .catch((error) => {
        // A failed write is never announced.
        const at = this.unechoed.indexOf(text);
        if (at >= 0) this.unechoed.splice(at, 1);
        throw error;
      })
      .finally(() => {
        this.inFlight -= 1;
      });
  }

  /** Resolves when every write asked for so far has settled. */
  settled(): Promise<void> {
    return this.chain;
  }

  /** Whether a list that a committed mutation carried should replace the page's. */
  judge(items: unknown): 'apply' | 'stale' {
    if (this.busy) return 'stale';
    const at = this.unechoed.indexOf(stableJson(items));
    if (at < 0) return 'apply';
    this.unechoed.splice(0, at + 1);
    return this.unechoed.length === 0 ? 'apply' : 'stale';
  }

  /** A snapshot taken with no write under way holds every write of the page. */
  judgeSnapshot(): 'apply' | 'stale' {
    if (this.busy) return 'stale';
    this.unechoed = [];
    return 'apply';
  }
}
