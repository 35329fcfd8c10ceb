import { describe, expect, it, vi } from 'vitest';
import type { OcrCaptureSummary } from '../records/ocrCaptures';
import { createOcrHistoryOwner, type OcrHistoryOwnerDeps } from './ocrHistoryOwner';

const summary = (i: number, imagePath = `/abs/${i}.png`): OcrCaptureSummary => ({ id: `C${i}`, imagePath, imageWidth: 1, imageHeight: 1, capturedAt: i, previewText: null, resultCount: 1 });

function ownerWith(all: OcrCaptureSummary[], over: Partial<OcrHistoryOwnerDeps> = {}) {
  const deps: OcrHistoryOwnerDeps = {
    listOcrCaptures: async ({ limit = 50, offset = 0 }) => all.slice(offset, offset + limit),
    getOcrCaptureTotal: async () => all.length,
    getOcrCaptureDateSummary: async () => [],
    deleteOcrCaptureById: vi.fn(async () => {}),
    deleteAllOcrCaptures: vi.fn(async () => {}),
    deleteCaptureFile: vi.fn(async () => null),
    appDataDir: vi.fn(async () => '/home/u/.local/share/velnor'),
    join: async (...parts) => parts.join('/'),
    ...over,
  };
  return { owner: createOcrHistoryOwner(deps), deps };
}

describe('OCR history owner', () => {
  it('exactly 50 captures: the first page says there may be more, and the next is empty', async () => {
    const { owner } = ownerWith(Array.from({ length: 50 }, (_, i) => summary(i)));
    expect(await owner.loadCapturePage({ page: 1 })).toMatchObject({ total: 50, page: 1, hasMore: true });
    expect(await owner.loadCapturePage({ page: 2 })).toEqual({ items: [], total: null, page: 2, hasMore: false });
  });

  it('joins a relative image path to the application data folder, once, and keeps absolute ones', async () => {
    const { owner, deps } = ownerWith([summary(1, 'ocr-history/C1.png'), summary(2, 'C:\\data\\C2.png'), summary(3)]);
    const page = await owner.loadCapturePage({ page: 1 });
    expect(page.items.map((i) => i.imagePath)).toEqual(['/home/u/.local/share/velnor/ocr-history/C1.png', 'C:\\data\\C2.png', '/abs/3.png']);
    await owner.loadCapturePage({ page: 1 });
    expect(deps.appDataDir).toHaveBeenCalledTimes(1);
  });

  it('deletes the row before the file, keeps the file when the row fails, and clears everything', async () => {
    const order: string[] = [];
    const { owner, deps } = ownerWith([], {
      deleteOcrCaptureById: async (id) => void order.push(`row ${id}`),
      deleteCaptureFile: async (id) => void order.push(`file ${id}`),
    });
    await owner.deleteCaptures(['A']);
    await owner.clearAll();
    expect(order).toEqual(['row A', 'file A', 'file __all__']);
    expect(deps.deleteAllOcrCaptures).toHaveBeenCalled();
    const failing = ownerWith([], { deleteOcrCaptureById: async () => Promise.reject(new Error('locked')) });
    await expect(failing.owner.deleteCapture('B')).rejects.toThrow('locked');
    expect(failing.deps.deleteCaptureFile).not.toHaveBeenCalled();
  });
});
