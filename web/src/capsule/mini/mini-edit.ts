// Editing the mini panel's source text: committed text has its line breaks
// (with the blanks around them) as single spaces, a paste loses its line
// breaks, and an edit in progress can be committed from outside the field
// (an outside click closes the panel).
import { miniStore } from './mini-store';

const BREAK_WITH_BLANKS = /[^\S\r\n]*(?:\r\n|\r|\n)\s*/g;

export function collapseLineBreaks(text: string): string {
  return text.replace(BREAK_WITH_BLANKS, ' ');
}

/** Where a caret at `caret` in the raw text lands in the collapsed text. */
export function collapsedCaret(text: string, caret: number): number {
  let before = collapseLineBreaks(text.slice(0, caret));
  // Blanks just before a break that follows the caret melt into that break's space.
  if (/^[^\S\r\n]*[\r\n]/.test(text.slice(caret))) before = before.replace(/[^\S\r\n]*$/, '');
  return Math.min(before.length, collapseLineBreaks(text).length);
}

/** The field's text after pasting `pasted` over the selection, with the caret after it. */
export function pasteAsOneLine(value: string, start: number, end: number, pasted: string): { value: string; caret: number } {
  const clean = pasted.replace(/\r\n|\r|\n/g, ' ');
  return { value: value.slice(0, start) + clean + value.slice(end), caret: start + clean.length };
}

let currentDraft: (() => string) | null = null;

/** The mounted editor tells where its draft is while the user edits; null when it stops. */
export function setMiniEditDraft(read: (() => string) | null): void {
  currentDraft = read;
}

/** Makes the editor's text the input text and ends editing; false when nothing was being edited. */
export function commitMiniEdit(): boolean {
  if (!miniStore.getState().isEditing || !currentDraft) return false;
  miniStore.setState({ inputText: collapseLineBreaks(currentDraft()), isEditing: false });
  return true;
}
