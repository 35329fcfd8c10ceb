// Reading a word book call: the word, its translation and the sentence it came
// from, as target fields of a workflow or as plain selected text.
import { translationRequest, type CapabilityPayload } from './payload';

export interface WordEntry {
  word: string;
  translation: string;
  context: string;
}

/** The target fields every word book declares. */
export const WORD_FIELDS = ['word', 'translation', 'context'] as const;

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '';
}

export function wordEntry(payload: CapabilityPayload): WordEntry {
  const input = (payload.input && typeof payload.input === 'object' ? payload.input : {}) as Record<string, unknown>;
  const value = (input.value && typeof input.value === 'object' ? input.value : input) as Record<string, unknown>;
  const fields = (value.fields && typeof value.fields === 'object' ? value.fields : null) as Record<string, unknown> | null;
  const entry = fields
    ? { word: text(fields.word), translation: text(fields.translation), context: text(fields.context) }
    : { word: translationRequest(payload).text.trim(), translation: '', context: '' };
  if (!entry.word) throw new Error('There is no word to add');
  return entry;
}

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/\n/g, '<br>');
}
