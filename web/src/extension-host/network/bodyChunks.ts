// A response body chunk as it crosses into the sandbox. It travels as a string
// because the sandbox parses a JSON string natively, while a number array costs
// it one value per byte. A text read carries the chunk decoded from UTF-8 (a
// character split between chunks waits for its rest); a byte read carries one
// character per byte (U+0000–U+00FF), so binary bodies arrive unchanged. An
// events read carries the picked fields of a JSON event stream (eventStream.ts).
import { EventStreamProjector, eventPickOf, type EventBatch } from './eventStream';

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

/** Turns one body's chunks into the strings the sandbox reads. */
export class BodyChunkEncoder {
  private decoder: TextDecoder | null = null;
  private events: EventStreamProjector | null = null;

  /**
   * The chunk a read with `params` gets for `bytes` (its mode and, for events,
   * what to pick: fixed by the first read); `end` when the body ends after
   * them. An event stream ends at its stop event or a malformed one too.
   */
  take(bytes: Uint8Array, params: unknown, end: boolean): BodyChunk {
    const mode = bodyReadModeOf(params);
    if (mode === 'bytes') return piece(byteString(bytes), end);
    this.decoder ??= new TextDecoder('utf-8');
    // At the end the decoder gives out a character left unfinished.
    const text = this.decoder.decode(bytes, { stream: !end });
    if (mode === 'text') return piece(text, end);
    this.events ??= new EventStreamProjector(eventPickOf(params));
    const batch = this.events.take(text, end);
    return { done: end || Boolean(batch.stopped || batch.malformed), value: batch };
  }
}

function piece(value: string, end: boolean): BodyChunk {
  if (!end) return { done: false, value };
  return value ? { done: true, value } : { done: true };
}
