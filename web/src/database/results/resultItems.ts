// How stored result items are read back and summarised. The translation
// panel owns the item vocabulary; it installs its normaliser here so that
// stored items are shown the way streamed ones are.

export type ResultItem = Record<string, unknown> & { type?: unknown };

export interface ResultItemFunctions {
  /** Parsed `result_items_json` → display items; never fails. */
  normalizeResultItems(items: unknown): unknown[];
  /** Items → the one text stored in `result_text`. */
  summarizeResultItems(items: unknown[]): string;
}

function isBlank(text: unknown): boolean {
  return typeof text !== 'string' || text.trim() === '';
}

function asItems(value: unknown): ResultItem[] {
  return Array.isArray(value) ? value.filter((v): v is ResultItem => typeof v === 'object' && v !== null) : [];
}

function definitionsSummary(item: ResultItem): string | null {
  const parts = asItems(item.items)
    .slice(0, 2)
    .map((entry) => {
      const meanings = Array.isArray(entry.meanings) ? entry.meanings : [];
      const meaning = typeof meanings[0] === 'string' ? meanings[0] : '';
      return typeof entry.pos === 'string' && entry.pos !== '' ? `${entry.pos} ${meaning}` : meaning;
    });
  return parts.length > 0 ? parts.join('；') : null;
}

function sentencesSummary(item: ResultItem): string | null {
  const entries = asItems(item.items);
  if (entries.length === 0) return null;
  return entries
    .map((entry) => entry.translation)
    .filter((t): t is string => typeof t === 'string' && t !== '')
    .join(' ');
}

function itemSummary(item: ResultItem): string | null {
  switch (item.type) {
    case 'text':
      return isBlank(item.text) ? null : (item.text as string);
    case 'markdown':
      return isBlank(item.content) ? null : (item.content as string);
    case 'definitions':
      return definitionsSummary(item);
    case 'sentences':
      return sentencesSummary(item);
    default:
      return null;
  }
}

/** Text and markdown as written, the first two definitions, sentence translations; one line each. */
export function summarizeResultItems(items: unknown[]): string {
  return asItems(items)
    .map(itemSummary)
    .filter((part): part is string => part !== null)
    .join('\n');
}

let functions: ResultItemFunctions = {
  normalizeResultItems: (items) => (Array.isArray(items) ? items : []),
  summarizeResultItems,
};

/** Installs the translation panel's item functions. */
export function setResultItemFunctions(next: Partial<ResultItemFunctions>): void {
  functions = { ...functions, ...next };
}

export function resultItemFunctions(): ResultItemFunctions {
  return functions;
}
