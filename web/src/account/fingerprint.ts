// Fingerprints that stand in for secrets and sign-in texts in logs and
// diagnostics: a length, a colon and a 32-bit FNV-1a hash.

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

function fnv1a(units: Iterable<number>): string {
  let hash = FNV_OFFSET;
  for (const unit of units) {
    hash ^= unit;
    hash = Math.imul(hash, FNV_PRIME) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

/** "{UTF-8 length}:{hash of the UTF-8 bytes}"; null for an empty text. */
export function textFingerprint(text: string | null | undefined): string | null {
  if (!text) return null;
  const bytes = new TextEncoder().encode(text);
  return `${bytes.length}:${fnv1a(bytes)}`;
}

/** "{UTF-16 length in base 36}:{hash of the UTF-16 code units}" (code units combined whole). */
export function utf16Fingerprint(text: string): string {
  const units: number[] = [];
  for (let i = 0; i < text.length; i += 1) units.push(text.charCodeAt(i));
  return `${text.length.toString(36)}:${fnv1a(units)}`;
}
