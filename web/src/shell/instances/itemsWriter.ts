// Writes a whole list under one key, in the order the page asked for it.
// While a write of this page is under way, lists that arrive from the file are
// older than what the page holds (the last mutation wins), so the stores ignore
// them; `busy` tells them when that is the case.
import type { KvStore } from './kvLayer';

export class ItemsWriter {
  private chain: Promise<void> = Promise.resolve();
  private inFlight = 0;

  constructor(
    private readonly store: KvStore,
    private readonly key: string,
  ) {}

  get busy(): boolean {
    return this.inFlight > 0;
  }

  /** One mutation with `items`, after every earlier write; rejects with its error. */
  write(items: unknown): Promise<void> {
    this.inFlight += 1;
    const write = this.chain.then(() => this.store.set(this.key, items));
    this.chain = write.catch(() => undefined);
    return write.finally(() => {
      this.inFlight -= 1;
    });
  }

  /** Resolves when every write asked for so far has settled. */
  settled(): Promise<void> {
    return this.chain;
  }
}
