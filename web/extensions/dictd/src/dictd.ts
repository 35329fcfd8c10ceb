// The dictd dictionary format (Debian's dict-freedict-* packages): an index of
// "headword TAB offset TAB length" lines, numbers written in base 64, pointing
// into the dictionary text, which is usually compressed with dictzip (gzip).
import { gunzipSync } from 'fflate';

const DIGITS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

function number(text: string): number {
  let value = 0;
  for (const ch of text) {
    const digit = DIGITS.indexOf(ch);
    if (digit < 0) return -1;
    value = value * 64 + digit;
  }
  return text ? value : -1;
}

export interface Dictionary {
  /** Lower-case headword → where its entries are. */
  index: Map<string, Array<[offset: number, length: number]>>;
  data: Uint8Array;
}

export function parseIndex(text: string): Dictionary['index'] {
  const index: Dictionary['index'] = new Map();
  for (const line of text.split('\n')) {
    const [word, offset, length] = line.replace(/\r$/, '').split('\t');
    const at = number(offset ?? '');
    const size = number(length ?? '');
    if (!word || at < 0 || size < 0) continue;
    const key = word.toLowerCase();
    const list = index.get(key);
    if (list) list.push([at, size]);
    else index.set(key, [[at, size]]);
  }
  if (index.size === 0) throw new Error('The index file is not a dictd index');
  return index;
}

/** The dictionary text: dictzip and gzip files are unpacked, others taken as they are. */
export function dictionaryData(bytes: Uint8Array): Uint8Array {
  if (bytes[0] !== 0x1f || bytes[1] !== 0x8b) return bytes;
  try {
    return gunzipSync(bytes);
  } catch (error) {
    throw new Error(`The dictionary file is damaged: ${(error as Error).message}`);
  }
}

export function entriesOf(dictionary: Dictionary, word: string): string[] {
  return (dictionary.index.get(word.toLowerCase()) ?? [])
    .filter(([offset, length]) => offset + length <= dictionary.data.length)
    .map(([offset, length]) => velnor.utf8.decode(dictionary.data.subarray(offset, offset + length)));
}
