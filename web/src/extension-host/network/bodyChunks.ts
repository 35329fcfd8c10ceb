// A response body chunk as it crosses into the sandbox. It travels as a string
// because the sandbox parses a JSON string natively, while a number array costs
// it one value per byte. A text read carries the chunk decoded from UTF-8 (a
// character split between chunks waits for its rest); a byte read carries one
// character per byte (U+0000–U+00FF), so binary bodies arrive unchanged. An
// events read carries the picked fields of a JSON event stream (eventStream.ts).
import { EventStreamProjector, eventPickOf, type EventBatch, type ProjectorMark } from './eventStream';

export type BodyReadMode = 'text' | 'bytes' | 'events';

export interface BodyChunk {
  done: boolean;
  value?: string | EventBatch;
}

/** The read mode asked for in `http.body.read` params; bytes unless "text" or "events". */
function bodyReadModeOf(params: unknown): BodyReadMode {
  const mode = params && typeof params === 'object' ? (params as { as?: unknown }).as : undefined;
  return mode === 'text' || mode === 'events' ? mode : 'bytes';
}

// Spreading a large array into one call would overflow the stack.
const SLICE = 8192;

/** One character per byte. */
export function byteString(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += SLICE) out += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  return out;
}

function joined(parts: readonly Uint8Array[], length: number): Uint8Array {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(length);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// A UTF-8 character is at most four bytes: a decoder holds at most three of one begun.
const TAIL = 3;

/** The last three bytes a decoder took. */
export class DecodedTail {
  bytes = new Uint8Array(0);

  add(parts: readonly Uint8Array[]): void {
    const last: number[] = [];
    for (let p = parts.length - 1; p >= 0 && last.length < TAIL; p--) {
      const part = parts[p];
      for (let i = part.length - 1; i >= 0 && last.length < TAIL; i--) last.unshift(part[i]);
    }
    const before = this.bytes.subarray(Math.max(0, this.bytes.length - (TAIL - last.length)));
    this.bytes = Uint8Array.from([...before, ...last]);
  }
}

/**
 * A UTF-8 decoder standing where another stands after the bytes `tail` tells
 * of: what the other holds of a character begun lies within their last three,
 * and the bytes before that it has given out (so neither takes a later U+FEFF
 * for a byte order mark).
 */
export function decoderAfter(tail: DecodedTail): TextDecoder {
  const decoder = new TextDecoder('utf-8');
  decoder.decode(tail.bytes, { stream: true });
  return decoder;
}

/**
 * Turns one body's chunks into the strings the sandbox reads. Once an events
 * read has fixed what to pick, each chunk is decoded and projected as it
 * arrives, so that a read hands over what is ready; a read of another mode
 * after that goes back to where the last read left off.
 */
export class BodyChunkEncoder {
  private decoder: TextDecoder | null = null;
  private events: EventStreamProjector | null = null;
  // The bytes the decoder took up to the last read.
  private readonly decoded = new DecodedTail();
  // Where the projector stood at the last read, while chunks are projected as they arrive.
  private handedOver: ProjectorMark | null = null;

  /** True once a chunk projected ahead ended the event stream: the rest is not needed. */
  get stopped(): boolean {
    return this.handedOver !== null && this.events!.ended;
  }

  /** A chunk as it arrives (`end` once the body has ended): projected now when events are read. */
  arrive(bytes: Uint8Array, end: boolean): void {
    if (!this.handedOver) return;
    this.events!.feed(this.decoder!.decode(bytes, { stream: !end }), end);
  }

  /**
   * The chunk a read with `params` gets for `parts` (its mode and, for events,
   * what to pick: fixed by the first read); `end` when the body ends after
   * them. An event stream ends at its stop event, a malformed one or one
   * holding an ending field too.
   */
  take(parts: readonly Uint8Array[], length: number, params: unknown, end: boolean): BodyChunk {
    const mode = bodyReadModeOf(params);
    if (this.handedOver) {
      if (mode === 'events') return this.handOver(parts, end);
      this.goBack();
    }
    const bytes = joined(parts, length);
    if (mode === 'bytes') return piece(byteString(bytes), end);
    this.decoder ??= new TextDecoder('utf-8');
    // At the end the decoder gives out a character left unfinished.
    const text = this.decoder.decode(bytes, { stream: !end });
    this.decoded.add(parts);
    if (mode === 'text') return piece(text, end);
    this.events ??= new EventStreamProjector(eventPickOf(params));
    this.events.feed(text, end);
    return this.handOver([], end);
  }

  private handOver(parts: readonly Uint8Array[], end: boolean): BodyChunk {
    const events = this.events!;
    const batch = events.flush();
    this.decoded.add(parts);
    this.handedOver = events.mark();
    return { done: end || Boolean(batch.stopped || batch.malformed || batch.ended), value: batch };
  }

  // Undoes what chunks projected ahead did: they are read again in the new mode.
  private goBack(): void {
    this.events!.restore(this.handedOver!);
    this.decoder = decoderAfter(this.decoded);
    this.handedOver = null;
  }
}

function piece(value: string, end: boolean): BodyChunk {
  if (!end) return { done: false, value };
  return value ? { done: true, value } : { done: true };
}
