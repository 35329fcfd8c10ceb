// A response body chunk as it crosses into the sandbox. It travels as a string
// because the sandbox parses a JSON string natively, while a number array costs
// it one value per byte. A text read carries the chunk decoded from UTF-8 (a
// character split between chunks waits for its rest); a byte read carries one
// character per byte (U+0000–U+00FF), so binary bodies arrive unchanged.

export type BodyReadMode = 'text' | 'bytes';

export interface BodyChunk {
  done: boolean;
  value?: string;
}

/** The read mode asked for in `http.body.read` params; bytes unless "text". */
export function bodyReadModeOf(params: unknown): BodyReadMode {
  return params && typeof params === 'object' && (params as { as?: unknown }).as === 'text' ? 'text' : 'bytes';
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

  chunk(bytes: Uint8Array, mode: BodyReadMode): BodyChunk {
    if (mode === 'bytes') return { done: false, value: byteString(bytes) };
    this.decoder ??= new TextDecoder('utf-8');
    return { done: false, value: this.decoder.decode(bytes, { stream: true }) };
  }

  /** The end of the body: a text read gets what its decoder still holds. */
  end(): BodyChunk {
    const rest = this.decoder?.decode() ?? '';
    this.decoder = null;
    return rest ? { done: true, value: rest } : { done: true };
  }
}
