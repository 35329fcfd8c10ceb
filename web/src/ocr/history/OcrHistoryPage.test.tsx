import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { startShellHost } from '../../shell/testing/shell-host';
import type { OcrCaptureSummary, OcrRecognitionResult } from '../records/ocrCaptures';

const h = vi.hoisted(() => ({ results: [] as unknown[] }));
vi.mock('../../command-bus', () => ({
  commandBus: { execute: async (id: string) => (id === 'ocr.getResultsByCapture' ? h.results : null) },
}));
vi.mock('../registry', async () => {
  const { registryOf, fakeService } = await vi.importActual<typeof import('../testing/fakes')>('../testing/fakes');
  return { recognizeRegistry: registryOf(() => [fakeService('native:windows-ocr', 'native', async () => ({ text: '' }))]) };
});

import { OcrHistoryPage } from './OcrHistoryPage';
import type { OcrHistoryOwner } from './ocrHistoryOwner';
import { dayKeyOf, localMidnight } from '../../history/day-groups';

const result = (i: number, providerRefKey = 'native:windows-ocr'): OcrRecognitionResult => ({
  id: `r${i}`, captureId: 'C1', providerRefKey, providerSource: 'host', providerLabel: null, providerMeta: null, lang: 'en', recognizedText: `text ${i}`, regions: null, elapsedMs: 1234, createdAt: i,
});
const capture: OcrCaptureSummary = { id: 'C1', imagePath: '/h/C1.png', imageWidth: 4, imageHeight: 3, capturedAt: Math.floor(Date.now() / 1000), previewText: null, resultCount: 1 };

function owner(): OcrHistoryOwner {
  return {
    loadCapturePage: vi.fn(async () => ({ items: [capture], total: 1, page: 1, hasMore: false })),
    loadDateSummary: vi.fn(async () => []),
    deleteCapture: vi.fn(async () => {}),
    deleteCaptures: vi.fn(async () => {}),
    clearAll: vi.fn(async () => {}),
  };
}

beforeAll(() => initI18n('en'));
beforeEach(async () => {
  await startShellHost();
});
afterEach(() => cleanup());

describe('OCR history page', () => {
  it('four results of a capture switch through a drop-down', async () => {
    h.results = [result(1), result(2), result(3), result(4, 'capability-ref:v1:service:gone:cap-1')];
    render(<OcrHistoryPage owner={owner()} />);
    const switcher = await screen.findByTestId('ocr-history-results');
    expect(switcher.tagName).toBe('SELECT');
    expect([...(switcher as HTMLSelectElement).options].map((o) => o.textContent)).toEqual([
      'native:windows-ocr',
      'native:windows-ocr',
      'native:windows-ocr',
      'OCR capability deleted',
    ]);
    fireEvent.change(switcher, { target: { value: '2' } });
    expect(await screen.findByText('text 3')).toBeTruthy();
    expect(screen.getByText('1.2s')).toBeTruthy();
  });

  it('one result shows no switcher; deleting confirms and reloads', async () => {
    h.results = [result(1)];
    const o = owner();
    render(<OcrHistoryPage owner={o} />);
    expect(await screen.findByText('text 1')).toBeTruthy();
    expect(screen.queryByTestId('ocr-history-results')).toBeNull();
    fireEvent.click(screen.getByText('Delete'));
    fireEvent.click(screen.getByText('Confirm'));
    await waitFor(() => expect(o.deleteCapture).toHaveBeenCalledWith('C1'));
    await waitFor(() => expect(o.loadCapturePage).toHaveBeenCalledTimes(2));
  });

  it('the timeline lists recent days and sums older ones as "Earlier", which loads captures before its cut-off', async () => {
    h.results = [];
    const o = owner();
    const old = dayKeyOf(new Date(Date.now() - 10 * 86400 * 1000));
    vi.mocked(o.loadDateSummary).mockResolvedValue([
      { date: dayKeyOf(new Date()), count: 1 },
      { date: old, count: 4 },
    ]);
    render(<OcrHistoryPage owner={o} />);
    const earlier = await screen.findByText('Earlier');
    expect(earlier.parentElement?.textContent).toBe('Earlier4');
    fireEvent.click(earlier);
    await waitFor(() => expect(o.loadCapturePage).toHaveBeenLastCalledWith({ page: 1, before: localMidnight(7) }));
  });
});
