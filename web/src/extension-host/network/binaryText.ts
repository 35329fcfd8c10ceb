// Bytes as text of one character per byte (the form the sandbox and the
// host's body chunks use), and back, without building the text character by
// character.

// Every byte widened to one UTF-16 unit and decoded natively: no byte value
// is a surrogate, so the text holds exactly one character per byte.
// String.fromCharCode over spread chunks cost about 120 ms for 1.5 MB.
const utf16Decoder = new TextDecoder('utf-16le');

export function binaryTextOf(bytes: Uint8Array): string {
  return utf16Decoder.decode(new Uint16Array(bytes));
}

/** The bytes of text of one character per byte; each character's low byte. */
export function bytesOfBinaryText(text: string): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/** Base64 of the bytes, encoded natively. */
export function base64Of(bytes: Uint8Array): string {
  return btoa(binaryTextOf(bytes));
}
