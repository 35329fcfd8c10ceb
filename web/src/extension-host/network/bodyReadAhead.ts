// A response body read ahead of the extension. Every read crosses into the
// sandbox and back, so a read hands over all the chunks that arrived since the
// one before, encoded at once, and the body's end comes with its last data
// when it is already known. Reading ahead stops while READ_AHEAD_BYTES wait.
// An event stream's chunks are projected as they arrive (bodyChunks.ts): the
// host parses them while the sandbox works on the read before.
import { BodyChunkEncoder, type BodyChunk } from './bodyChunks';

export const READ_AHEAD_BYTES = 1024 * 1024;
/** How long a read waits for the body's next chunk. */
export const BODY_CHUNK_WAIT_MS = 30_000;

export type BodyStep = BodyChunk | 'timeout';

const NOTHING = new Uint8Array(0);

export class BodyReadAhead {
  private held: Uint8Array[] = [];
  private heldBytes = 0;
  private ended = false;
  private failure: { error: unknown } | null = null;
  private pulling = false;
  private arrived: (() => void) | null = null;
  // Reads are answered one after the other, in the order they came.
  private turn: Promise<unknown> = Promise.resolve();
  private readonly chunks = new BodyChunkEncoder();

  /** `onBytes` sees each chunk as it arrives from the network (the debug trace). */
  constructor(
    private readonly reader: ReadableStreamDefaultReader<Uint8Array>,
    private readonly onBytes: (bytes: Uint8Array) => void = () => undefined,
  ) {}

  /**
   * The next chunk for a read with `params`: what arrived since the last read,
   * or else the first chunk to come within `waitMs`. A chunk with `done` ends
   * the body: its end, or an event stream's stop or malformed event (the rest
   * of the body is then cancelled).
   */
  next(params: unknown, waitMs: number): Promise<BodyStep> {
    const step = this.turn.then(() => this.step(params, waitMs));
    this.turn = step.catch(() => undefined);
    return step;
  }

  /** Cancels the network body. */
  async cancel(): Promise<void> {
    this.ended = true;
    this.held = [];
    await this.reader.cancel();
  }

  /** Lets go of the network body without cancelling it. */
  release(): void {
    try {
      this.reader.releaseLock();
    } catch {
      // Already released.
    }
  }

  private async step(params: unknown, waitMs: number): Promise<BodyStep> {
    this.pull();
    if (!this.held.length && !this.ended && !this.failure && (await this.waitForData(waitMs)) === 'timeout') return 'timeout';
    await this.gatherQueued();
    const parts = this.held;
    const length = this.heldBytes;
    this.held = [];
    this.heldBytes = 0;
    // Data that came before a failure is read first; the failure with the next read.
    if (!parts.length && this.failure) throw this.failure.error;
    const end = this.ended;
    const chunk = this.chunks.take(parts, length, params, end);
    this.pull();
    // The read is answered without waiting for the network to let go.
    if (!end && chunk.done) void this.cancel().catch(() => undefined);
    return chunk;
  }

  // Chunks the stream already holds come within a few microtasks each: they
  // are taken into this read rather than left to cross one by one.
  private async gatherQueued(): Promise<void> {
    for (let before = -1; this.pulling && before !== this.heldBytes; ) {
      before = this.heldBytes;
      for (let tick = 0; tick < 4; tick++) await undefined;
    }
  }

  private waitForData(waitMs: number): Promise<'data' | 'timeout'> {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.arrived = null;
        resolve('timeout');
      }, waitMs);
      this.arrived = () => {
        clearTimeout(timer);
        this.arrived = null;
        resolve('data');
      };
    });
  }

  private pull(): void {
    if (this.pulling || this.ended || this.failure || this.heldBytes >= READ_AHEAD_BYTES || this.chunks.stopped) return;
    this.pulling = true;
    void this.pump();
  }

  private async pump(): Promise<void> {
    try {
      // Past a stop event nothing more is read: the read that takes it cancels the rest.
      while (!this.ended && this.heldBytes < READ_AHEAD_BYTES && !this.chunks.stopped) {
        const part = await this.reader.read();
        if (part.done) {
          this.ended = true;
          this.chunks.arrive(NOTHING, true);
        } else if (part.value.length) {
          this.onBytes(part.value);
          this.held.push(part.value);
          this.heldBytes += part.value.length;
          this.chunks.arrive(part.value, false);
        } else continue;
        this.arrived?.();
      }
    } catch (error) {
      if (!this.ended) this.failure = { error };
      this.arrived?.();
    } finally {
      this.pulling = false;
    }
  }
}
