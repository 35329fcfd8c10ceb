import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { startShellHost } from '../../shell/testing/shell-host';
import type { OcrCaptureItem } from '../store/ocrStore';
import { OcrFilmstrip, textLengthBadge, type OcrFilmstripProps } from './OcrFilmstrip';

function capture(sessionId: number, status: OcrCaptureItem['status'], text: string | null = null): OcrCaptureItem {
  return {
    sessionId, captureId: `C${sessionId}`, imagePath: `/tmp/ocr-${sessionId}.png`, imageWidth: 1, imageHeight: 1, status, text, recognizeError: null,
    qrCodes: null, regions: null, serviceId: 's', lang: 'auto', sourceKind: 'screenshot', elapsedMs: null, fromCache: false,
  };
}

beforeAll(() => initI18n('en'));
beforeEach(async () => {
  await startShellHost({ window: 'ocr' });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function renderStrip(overrides: Partial<OcrFilmstripProps> = {}) {
  const props: OcrFilmstripProps = {
    captures: [capture(1, 'done', 'abc'), capture(2, 'error'), capture(3, 'queued'), capture(4, 'recognizing'), capture(5, 'done', '')],
    selectedIndex: 0,
    canMerge: true,
    onSelect: vi.fn(),
    onDelete: vi.fn(),
    onMerge: vi.fn(),
    onBatchDelete: vi.fn(async () => {}),
    onBatchDeleteFailed: vi.fn(),
    ...overrides,
  };
  render(<OcrFilmstrip {...props} />);
  return props;
}

const thumb = (n: number) => screen.getByRole('button', { name: `Capture ${n}` }).closest('.ocr-thumb') as HTMLElement;

describe('filmstrip', () => {
  it('shows each capture state and caps the text length at 999+', () => {
    renderStrip();
    expect(thumb(1).dataset.selected).toBe('true');
    expect(thumb(1).textContent).toContain('✓ 3');
    expect(thumb(2).textContent).toContain('✕');
    expect(thumb(5).textContent).toContain('—');
    expect([1, 2, 3, 4, 5].map((n) => thumb(n).dataset.status)).toEqual(['done', 'error', 'queued', 'recognizing', 'done']);
    expect([textLengthBadge('x'.repeat(999)), textLengthBadge('x'.repeat(1000))]).toEqual(['999', '999+']);
  });

  it('says "No captures" for an empty list', () => {
    renderStrip({ captures: [] });
    expect(screen.getByText('No captures')).toBeTruthy();
  });

  it('selects on click, deletes one from its button, and merges only when allowed', () => {
    const props = renderStrip({ canMerge: false });
    fireEvent.click(screen.getByRole('button', { name: 'Capture 2' }));
    expect(props.onSelect).toHaveBeenCalledWith(1);
    fireEvent.click(within(thumb(3)).getByRole('button', { name: 'Delete' }));
    expect(props.onDelete).toHaveBeenCalledWith(props.captures[2]);
    expect((screen.getByRole('button', { name: 'Merge Text' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('manage mode: clicks check, select all counts, delete asks, then removes the checked and leaves manage', async () => {
    const props = renderStrip();
    fireEvent.click(screen.getByRole('button', { name: 'Manage' }));
    const del = () => screen.getAllByRole('button', { name: 'Delete' }).find((b) => b.closest('.ocr-filmstrip__footer')) as HTMLButtonElement;
    expect(del().disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Capture 1' }));
    fireEvent.click(screen.getByRole('button', { name: 'Capture 4' }));
    expect(props.onSelect).not.toHaveBeenCalled();
    expect(screen.getByText('2 selected')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Select all'));
    expect(screen.getByText('5 selected')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Select all'));
    expect(screen.getByText('0 selected')).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Capture 2' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Capture 3' }));
    fireEvent.click(del());
    const dialog = screen.getByRole('alertdialog');
    expect(within(dialog).getByText('Delete 2 capture(s)? This cannot be undone.')).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' })));
    expect(props.onBatchDelete).toHaveBeenCalledWith([props.captures[1], props.captures[2]]);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Manage' })).toBeTruthy());
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('a failed batch delete is reported and manage mode ends', async () => {
    const failure = new Error('disk');
    const props = renderStrip({ onBatchDelete: vi.fn(async () => Promise.reject(failure)) });
    fireEvent.click(screen.getByRole('button', { name: 'Manage' }));
    fireEvent.click(screen.getByRole('button', { name: 'Capture 1' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Delete' }).find((b) => b.closest('.ocr-filmstrip__footer'))!);
    await act(async () => fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' })));
    await waitFor(() => expect(props.onBatchDeleteFailed).toHaveBeenCalledWith(failure));
    expect(screen.getByRole('button', { name: 'Manage' })).toBeTruthy();
  });

  it('cancelling the question keeps the selection and manage mode', () => {
    const props = renderStrip();
    fireEvent.click(screen.getByRole('button', { name: 'Manage' }));
    fireEvent.click(screen.getByRole('button', { name: 'Capture 1' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Delete' }).find((b) => b.closest('.ocr-filmstrip__footer'))!);
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Cancel' }));
    expect(props.onBatchDelete).not.toHaveBeenCalled();
    expect(screen.getByText('1 selected')).toBeTruthy();
  });
});
