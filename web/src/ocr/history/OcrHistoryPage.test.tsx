import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { startShellHost } from '../../shell/testing/shell-host';
import type { OcrCaptureSummary, OcrRecognitionResult } from '../records/ocrCaptures';

const h = vi.hoisted(() => ({ results: [] as unknown[], byCapture: {} as Record<string, unknown[]>, executed: [] as Array<[string, unknown]> }));
vi.mock('../../command-bus', () => ({
  commandBus: {
    execute: async (id: string, args: { captureId?: string }) => {
      h.executed.push([id, args]);
      if (id !== 'ocr.getResultsByCapture') return null;
      return h.byCapture[args.captureId ?? ''] ?? h.results;
    },
  },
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
  h.byCapture = {};
  h.executed = [];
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
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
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

  it('lists each capture with its text and time; a click opens it in the detail', async () => {
    const now = Math.floor(Date.now() / 1000);
    const items: OcrCaptureSummary[] = [
      { ...capture, id: 'A', previewText: 'first capture text', capturedAt: now - 30 },
      { ...capture, id: 'B', previewText: null, capturedAt: now - 5 * 60 },
    ];
    h.byCapture = { A: [{ ...result(1), captureId: 'A', recognizedText: 'all of A' }], B: [{ ...result(2), captureId: 'B', recognizedText: 'all of B' }] };
    const o = owner();
    vi.mocked(o.loadCapturePage).mockResolvedValue({ items, total: 2, page: 1, hasMore: false });
    render(<OcrHistoryPage owner={o} />);
    const cards = await screen.findAllByTestId('ocr-history-card');
    expect(cards.map((c) => c.textContent)).toEqual(['first capture textJust now', 'No text recognized5 min ago']);
    expect(await screen.findByText('all of A')).toBeTruthy(); // the first is opened at once
    fireEvent.click(cards[1]);
    expect(await screen.findByText('all of B')).toBeTruthy();
    expect(h.executed).toContainEqual(['ocr.getResultsByCapture', { captureId: 'B' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Open in OCR panel' }));
    expect(h.executed).toContainEqual(['ocr.restoreCapture', { captureId: 'B' }]);
  });

  it('with no captures says so, counts 0 items and has nothing to detail', async () => {
    const o = owner();
    vi.mocked(o.loadCapturePage).mockResolvedValue({ items: [], total: 0, page: 1, hasMore: false });
    render(<OcrHistoryPage owner={o} />);
    expect(await screen.findByText('No OCR history')).toBeTruthy();
    expect(screen.getByText('0 items')).toBeTruthy();
    expect(screen.getByText('Select an item to view details')).toBeTruthy();
  });

  it('bulk delete asks with the count, keeps manage mode after it, and keeps the selection when it fails', async () => {
    h.results = [];
    const o = owner();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<OcrHistoryPage owner={o} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Manage' }));
    fireEvent.click(screen.getByTestId('ocr-history-card'));
    fireEvent.click(screen.getByRole('button', { name: 'Delete selected (1)' }));
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog.textContent).toContain('Delete 1 selected captures? This action cannot be undone.');
    vi.mocked(o.deleteCaptures).mockRejectedValueOnce(new Error('remove failed'));
    fireEvent.click(within(dialog).getAllByRole('button').at(-1) as HTMLElement);
    await waitFor(() => expect(error).toHaveBeenCalledWith('[ocr-history] bulk delete failed:', expect.any(Error)));
    expect(screen.getByRole('button', { name: 'Delete selected (1)' })).toBeTruthy();
    expect(o.loadCapturePage).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole('button', { name: 'Delete selected (1)' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getAllByRole('button').at(-1) as HTMLElement);
    await waitFor(() => expect(o.loadCapturePage).toHaveBeenCalledTimes(2));
    expect(o.deleteCaptures).toHaveBeenLastCalledWith(['C1']);
    expect(screen.getByRole('button', { name: 'Exit' })).toBeTruthy(); // still managing
  });

  it('the timeline highlights the day scrolled to the top of the list', async () => {
    h.results = [];
    const now = new Date();
    const older = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 3, 12);
    const items: OcrCaptureSummary[] = [
      { ...capture, id: 'T' },
      { ...capture, id: 'O', capturedAt: Math.floor(older.getTime() / 1000) },
    ];
    const o = owner();
    vi.mocked(o.loadCapturePage).mockResolvedValue({ items, total: 2, page: 1, hasMore: false });
    vi.mocked(o.loadDateSummary).mockResolvedValue([
      { date: dayKeyOf(now), count: 1 },
      { date: dayKeyOf(older), count: 1 },
    ]);
    render(<OcrHistoryPage owner={o} />);
    const current = () => document.querySelector('[aria-current="true"]')?.textContent;
    await waitFor(() => expect(current()).toBe('Today1'));
    const list = screen.getByTestId('ocr-history').querySelector('.vl-ocr-history__list') as HTMLElement;
    const top = (y: number) => ({ top: y, bottom: y + 20, left: 0, right: 0, width: 0, height: 20, x: 0, y, toJSON: () => ({}) }) as DOMRect;
    list.getBoundingClientRect = () => top(0);
    const headers = list.querySelectorAll<HTMLElement>('[data-day]');
    headers[0].getBoundingClientRect = () => top(-300);
    headers[1].getBoundingClientRect = () => top(20);
    fireEvent.scroll(list);
    await waitFor(() => expect(current()).not.toBe('Today1'));
    expect(current()).toBe(`${older.toLocaleDateString('en', { month: 'short', day: 'numeric' })}1`);
  });
});
