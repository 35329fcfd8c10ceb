// The word token strip's tokenizer and selection rules.
const TOKEN = /[A-Za-z\u00C0-\u024F]+(?:['’-][A-Za-z\u00C0-\u024F]+)*|\d+|\S/gu;

export function tokenize(text: string): string[] {
  return text.match(TOKEN) ?? [];
}

/** Letters only, lower-cased; the token itself when nothing remains. */
export function normalForm(token: string): string {
  const letters = token.replace(/[^\p{L}]/gu, '').toLowerCase();
  return letters === '' ? token : letters;
}

export interface Modifiers {
  ctrl?: boolean;
  shift?: boolean;
}

export type SelectionOutcome = { kind: 'lookup'; words: string[] } | { kind: 'dismiss' };

/** What a click on token `index` does to the selection; `anchor` is the last plain click (−1 for none). */
export function clickToken(tokens: string[], selected: string[], index: number, anchor: number, modifiers: Modifiers): { outcome: SelectionOutcome; anchor: number } {
  const word = tokens[index];
  const form = normalForm(word);
  const isSelected = selected.some((w) => normalForm(w) === form);
  if (modifiers.ctrl) {
    if (isSelected) {
      const rest = selected.filter((w) => normalForm(w) !== form);
      return { outcome: rest.length === 0 ? { kind: 'dismiss' } : { kind: 'lookup', words: rest }, anchor: index };
    }
    return { outcome: { kind: 'lookup', words: [...selected, word] }, anchor: index };
  }
  if (modifiers.shift && anchor >= 0) {
    const [from, to] = anchor <= index ? [anchor, index] : [index, anchor];
    const words = [...selected];
    for (const token of tokens.slice(from, to + 1)) if (!words.some((w) => normalForm(w) === normalForm(token))) words.push(token);
    return { outcome: { kind: 'lookup', words }, anchor };
  }
  if (isSelected && selected.length === 1) return { outcome: { kind: 'dismiss' }, anchor: index };
  return { outcome: { kind: 'lookup', words: [word] }, anchor: index };
}
