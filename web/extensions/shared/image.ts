// Reading an OCR call: the image (PNG bytes) and the language asked for.
import type { CapabilityPayload } from './payload';

export interface ImageRequest {
  bytes: number[];
  /** The same bytes as text of one character per byte, when the page sent them so (cheapest to pass on). */
  binary: string | null;
  mimeType: string;
  /** The language code, or "auto". */
  lang: string;
}

// The page sends the image as text of one character per byte (far cheaper to
// hand into the sandbox than a list of numbers); older callers send numbers.
function binaryTextBytes(text: string): number[] {
  const bytes = new Array<number>(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i) & 0xff;
  return bytes;
}

export function imageRequest(payload: CapabilityPayload): ImageRequest {
  const input = (payload.input && typeof payload.input === 'object' ? payload.input : {}) as Record<string, unknown>;
  const image = input.image;
  const binary = typeof image === 'string' ? image : null;
  const numbers = binary !== null ? null : Array.isArray(image) ? (image as number[]) : image && typeof image === 'object' ? Object.values(image as Record<string, number>) : [];
  if ((binary ?? numbers ?? []).length === 0) throw new Error('There is no image to recognise');
  const lang = typeof input.text === 'string' && input.text ? input.text : 'auto';
  let bytes = numbers;
  return {
    // Made only when asked for: byte by byte in the sandbox is slow for a large image.
    get bytes() {
      bytes ??= binaryTextBytes(binary ?? '');
      return bytes;
    },
    binary,
    mimeType: typeof input.mimeType === 'string' && input.mimeType ? input.mimeType : 'image/png',
    lang,
  };
}

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

/** Base64 of the bytes, three at a time (the sandbox has no btoa). */
export function base64(bytes: ArrayLike<number>): string {
  const parts: string[] = [];
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    parts.push(ALPHABET[n >> 18] + ALPHABET[(n >> 12) & 63] + ALPHABET[(n >> 6) & 63] + ALPHABET[n & 63]);
  }
  const rest = bytes.length - i;
  if (rest > 0) {
    const n = (bytes[i] << 16) | (rest > 1 ? bytes[i + 1] << 8 : 0);
    parts.push(ALPHABET[n >> 18] + ALPHABET[(n >> 12) & 63] + (rest > 1 ? ALPHABET[(n >> 6) & 63] : '=') + '=');
  }
  return parts.join('');
}
