// Bringing images into the OCR window: the file picker, the clipboard (menu
// and Ctrl+V) and drops from a file manager, with the toasts each one shows.
import { commandBus } from '../../command-bus';
import { dialog, invoke } from '../../host';
import { toast } from '../../shell/notify/toast';
import type { OcrImportSummary } from '../import/importFlow';
import { isOcrSupportedImagePath } from '../import/paths';
import { useOcrStore } from '../store/ocrStore';

type T = (key: string, options?: Record<string, unknown>) => string;

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'tif', 'tiff'];

const importedCount = (summary: unknown): number => {
  const count = (summary as Partial<OcrImportSummary> | null)?.importedCount;
  return typeof count === 'number' ? count : 0;
};

/** The toast after a file or drop import. */
export function reportImport(summary: OcrImportSummary | null, t: T): void {
  const count = importedCount(summary);
  if (count <= 0) toast.error(t('ocr.importNoImages'));
  else if (summary?.target === 'multi') toast.success(t('ocr.importedToList', { count }));
  else toast.success(t('ocr.importedSingle', { count }));
}

export async function importFiles(paths: string[], t: T): Promise<void> {
  try {
    reportImport((await commandBus.execute('ocr.importFiles', { paths })) as OcrImportSummary | null, t);
  } catch (error) {
    console.error('[ocr] import files failed:', error);
    toast.error(t('ocr.importFailed'));
  }
}

/** The picked files, or null when the picker could not open (already reported). */
export async function pickImageFiles(t: T): Promise<string[] | null> {
  try {
    const picked = await dialog.open({ multiple: true, filters: [{ name: 'Images', extensions: IMAGE_EXTENSIONS }] });
    if (!picked) return [];
    return Array.isArray(picked) ? picked : [picked];
  } catch (error) {
    console.error('[ocr] open file picker failed:', error);
    toast.error(t('ocr.importPickerFailed'));
    return null;
  }
}

/** One picked file over a shown result, outside multi-image mode, replaces it: the user is asked first. */
export function importNeedsConfirmation(paths: string[]): boolean {
  const s = useOcrStore.getState();
  return paths.length === 1 && !s.appendMode && !!s.imagePath && !!s.text;
}

export async function importClipboardFromMenu(t: T): Promise<void> {
  try {
    const count = importedCount(await commandBus.execute('ocr.importClipboardImages'));
    if (count > 0) toast.success(t('ocr.importedFromClipboard', { count }));
    else toast.error(t('ocr.clipboardNoImage'));
  } catch (error) {
    console.error('[ocr] import clipboard failed:', error);
    toast.error(t('ocr.clipboardImportFailed'));
  }
}

export function isTextBox(element: Element | null): element is HTMLTextAreaElement | HTMLInputElement {
  return element instanceof HTMLTextAreaElement || (element instanceof HTMLInputElement && ['text', 'search', ''].includes(element.type));
}

/** Pastes the clipboard's text over the box's selection, into the store, with the caret after it. */
async function pasteClipboardText(target: HTMLTextAreaElement | HTMLInputElement): Promise<void> {
  const clip = await invoke<string>('read_clipboard');
  if (!clip) return;
  const start = target.selectionStart ?? target.value.length;
  const end = target.selectionEnd ?? start;
  const next = target.value.slice(0, start) + clip + target.value.slice(end);
  useOcrStore.getState().setText(next);
  const caret = start + clip.length;
  // The box shows the new text on the next render; the caret goes after the paste then.
  requestAnimationFrame(() => target.setSelectionRange?.(caret, caret));
}

/** Ctrl+V: clipboard images first; without any, a focused text box gets the clipboard text. */
export async function pasteIntoOcrWindow(target: Element | null, t: T): Promise<void> {
  try {
    const count = importedCount(await commandBus.execute('ocr.importClipboardImages'));
    if (count > 0) toast.success(t('ocr.importedFromClipboard', { count }));
    else if (isTextBox(target)) await pasteClipboardText(target);
  } catch (error) {
    console.error('[ocr] paste import failed:', error);
    toast.error(t('ocr.clipboardImportFailed'));
  }
}

export async function importDroppedPaths(paths: string[], t: T): Promise<void> {
  const images = paths.filter(isOcrSupportedImagePath);
  if (images.length === 0) return void toast.error(t('ocr.importNoImages'));
  if (images.length < paths.length) toast.error(t('ocr.dropIgnoredFiles', { count: paths.length - images.length }));
  try {
    reportImport((await commandBus.execute('ocr.importDroppedFiles', { paths: images })) as OcrImportSummary | null, t);
  } catch (error) {
    console.error('[ocr] import dropped files failed:', error);
    toast.error(t('ocr.dropImportFailed'));
  }
}
