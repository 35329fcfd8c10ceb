// Result items a dictionary-like service answers with, in the shapes the
// result panel reads.

export interface AudioRef {
  kind: 'url';
  url: string;
  mime?: string;
  provider?: string;
}

export interface Phonetic {
  text: string;
  /** Whose pronunciation: "us", "uk"… */
  region?: string;
  audio?: AudioRef;
}

export interface Definition {
  pos: string;
  meanings: string[];
  examples?: Array<{ text: string; translation?: string }>;
}

export type ResultItem =
  | { type: 'text'; text: string }
  | { type: 'phonetics'; items: Phonetic[] }
  | { type: 'definitions'; items: Definition[] }
  | { type: 'word-forms'; items: Array<{ name: string; value: string }> }
  | { type: 'related-words'; groups: Array<{ name: string; words: string[] }> }
  | { type: 'sentences'; items: Array<{ text: string; translation?: string }> };

/** An http(s) address as an audio reference; anything else is dropped. */
export function audioRef(url: unknown, provider?: string): AudioRef | undefined {
  if (typeof url !== 'string') return undefined;
  const absolute = url.startsWith('//') ? `https:${url}` : url;
  if (!/^https?:\/\//.test(absolute)) return undefined;
  return { kind: 'url', url: absolute, ...(provider ? { provider } : {}) };
}

/** The dictionary answer: its items, leaving out empty ones; fails with `notFound` when none is left. */
export function dictionaryResult(items: Array<ResultItem | null | undefined>, notFound: string) {
  const kept = items.filter((item): item is ResultItem => {
    if (!item) return false;
    if (item.type === 'text') return item.text !== '';
    if (item.type === 'related-words') return item.groups.length > 0;
    return item.items.length > 0;
  });
  if (kept.length === 0) throw new Error(notFound);
  return { type: 'dictionary', value: kept };
}
