// The text tools of the OCR window's action bar: each turns the recognised
// text into a cleaner one, which replaces it in the store.

export type TextToolId = 'removeBlankLines' | 'mergeLines' | 'trimLines' | 'removeAllSpaces';

export const TEXT_TOOLS: ReadonlyArray<{ id: TextToolId; labelKey: string; apply(text: string): string }> = [
  {
    id: 'removeBlankLines',
    labelKey: 'ocr.textTool.removeBlankLines',
    apply: (text) => text.split('\n').filter((line) => line.trim() !== '').join('\n'),
  },
  {
    id: 'mergeLines',
    labelKey: 'ocr.textTool.mergeLines',
    apply: (text) => text.split('\n').join(' ').replace(/ {2,}/g, ' ').trim(),
  },
  {
    id: 'trimLines',
    labelKey: 'ocr.textTool.trimLines',
    apply: (text) => text.split('\n').map((line) => line.trim()).join('\n'),
  },
  {
    // Ideographic spaces count too: CJK recognition often yields them.
    id: 'removeAllSpaces',
    labelKey: 'ocr.textTool.removeAllSpaces',
    apply: (text) => text.replace(/[\u0020\u3000]/g, ''),
  },
];

/** The text after the tool, or null when there is no text to work on. */
export function applyTextTool(id: TextToolId, text: string | null): string | null {
  if (!text) return null;
  const tool = TEXT_TOOLS.find((t) => t.id === id);
  return tool ? tool.apply(text) : null;
}
