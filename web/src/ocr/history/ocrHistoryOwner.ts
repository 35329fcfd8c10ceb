// The data behind the OCR history page and the storage card: pages of
// captures with their image paths made absolute, and deleting captures with
// their image files.
import { invoke } from '../../host';
import { join as hostJoin, resolveDirectory } from '../../host/path';
import { ocrConstants } from '../constants';
import * as records from '../records/ocrCaptures';
import type { ListCapturesOptions, OcrCaptureSummary, OcrDateCount } from '../records/ocrCaptures';

export interface OcrCapturePage {
  items: OcrCaptureSummary[];
  total: number | null;
  page: number;
  hasMore: boolean;
}

export interface OcrHistoryOwnerDeps {
  listOcrCaptures(options: ListCapturesOptions): Promise<OcrCaptureSummary[]>;
  getOcrCaptureTotal(): Promise<number>;
  getOcrCaptureDateSummary(): Promise<OcrDateCount[]>;
  deleteOcrCaptureById(id: string): Promise<void>;
  deleteAllOcrCaptures(): Promise<void>;
  deleteCaptureFile(captureId: string): Promise<unknown>;
  appDataDir(): Promise<string>;
  join(...parts: string[]): Promise<string>;
}

/** Absolute: a drive letter with ":" and a slash, or a leading "/". */
export const isAbsoluteImagePath = (path: string) => /^[a-z]:[\\/]/i.test(path) || path.startsWith('/');

export function createOcrHistoryOwner(deps: OcrHistoryOwnerDeps) {
  let dataDir: Promise<string> | null = null;
  const resolvePaths = async (items: OcrCaptureSummary[]) => {
    if (items.every((item) => isAbsoluteImagePath(item.imagePath))) return items;
    dataDir ??= deps.appDataDir().catch((error) => {
      dataDir = null;
      throw error;
    });
    const dir = await dataDir;
    return Promise.all(items.map(async (item) => (isAbsoluteImagePath(item.imagePath) ? item : { ...item, imagePath: await deps.join(dir, item.imagePath) })));
  };
  const deleteCapture = async (id: string) => {
    await deps.deleteOcrCaptureById(id);
    await deps.deleteCaptureFile(id);
  };
  return {
    async loadCapturePage({ page, date, before }: { page: number; date?: string; before?: number }): Promise<OcrCapturePage> {
      const size = ocrConstants.HISTORY_PAGE_SIZE;
      const [items, total] = await Promise.all([
        deps.listOcrCaptures({ limit: size, offset: (page - 1) * size, ...(date ? { date } : {}), ...(before !== undefined ? { before } : {}) }),
        page === 1 ? deps.getOcrCaptureTotal() : Promise.resolve(null),
      ]);
      return { items: await resolvePaths(items), total, page, hasMore: items.length >= size };
    },
    loadDateSummary: () => deps.getOcrCaptureDateSummary(),
    deleteCapture,
    deleteCaptures: async (ids: string[]) => {
      await Promise.all(ids.map(deleteCapture));
    },
    clearAll: async () => {
      await deps.deleteAllOcrCaptures();
      await deps.deleteCaptureFile('__all__');
    },
  };
}

export type OcrHistoryOwner = ReturnType<typeof createOcrHistoryOwner>;

export const ocrHistoryOwner = createOcrHistoryOwner({
  listOcrCaptures: records.listOcrCaptures,
  getOcrCaptureTotal: records.getOcrCaptureTotal,
  getOcrCaptureDateSummary: records.listOcrCaptureDates,
  deleteOcrCaptureById: records.deleteOcrCaptureRecord,
  deleteAllOcrCaptures: records.deleteAllOcrCaptureRecords,
  deleteCaptureFile: (captureId) => invoke('delete_ocr_capture', { captureId }),
  appDataDir: () => resolveDirectory('appData'),
  join: (...parts) => hostJoin(...parts),
});
