import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { AppToaster } from '../../shell/notify/AppToaster';
import { toast } from '../../shell/notify/toast';
import { stubMatchMedia, stubPointerEvent } from '../../shell/testing/dom-stubs';
import { startShellHost, type ShellHost } from '../../shell/testing/shell-host';
import { OcrImageArea, type OcrImageAreaProps } from './OcrImageArea';

let host: ShellHost;
const props: OcrImageAreaProps = {
  imagePath: '/tmp/ocr-1.png',
  width: 400,
  height: 200,
  regions: [{ text: 'first line', bbox: { x: 10, y: 10, width: 100, height: 20 } }],
  qrCodes: [{ content: 'https://example.org', bbox: { x: 300, y: 100, width: 50, height: 50 } }],
  overlay: true,
};

beforeAll(async () => {
  stubMatchMedia();
  stubPointerEvent();
  await initI18n('en');
});
beforeEach(async () => {
  host = await startShellHost({ window: 'ocr' });
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 832, height: 432, x: 0, y: 0, top: 0, left: 0, right: 832, bottom: 432, toJSON: () => ({}) });
});
afterEach(() => {
  toast.dismiss();
  cleanup();
  vi.restoreAllMocks();
});

const region = (id: string) => document.querySelector(`[data-region="${id}"]`) as SVGRectElement;
const percent = () => document.querySelector('.ocr-zoom-controls__value')?.textContent;
const press = (id: string, moveBy: number) => {
  fireEvent.pointerDown(region(id), { clientX: 50, clientY: 50 });
  fireEvent.pointerUp(region(id), { clientX: 50 + moveBy, clientY: 50 });
};

describe('OCR image area', () => {
  it('fits the image with its 16 px margins and draws every region and QR code', () => {
    render(<OcrImageArea {...props} />);
    const frame = document.querySelector('[data-product-surface="ocr-image-content-frame"]') as HTMLElement;
    expect([frame.style.width, frame.style.height]).toEqual(['800px', '400px']);
    expect([...document.querySelectorAll('[data-region]')].map((r) => r.getAttribute('data-region'))).toEqual(['ocr-0', 'qr-0']);
    expect(region('qr-0').getAttribute('stroke')).toBe('#f59e0b');
  });

  it('an image arriving after the placeholder is fitted too', () => {
    const { rerender } = render(<OcrImageArea {...props} imagePath={null} />);
    rerender(<OcrImageArea {...props} />);
    const frame = document.querySelector('[data-product-surface="ocr-image-content-frame"]') as HTMLElement;
    expect([frame.style.width, frame.style.height]).toEqual(['800px', '400px']);
  });

  it('draws no regions with the overlay off, and a placeholder without an image', () => {
    const { rerender } = render(<OcrImageArea {...props} overlay={false} />);
    expect(document.querySelector('[data-region]')).toBeNull();
    rerender(<OcrImageArea {...props} imagePath={null} />);
    expect(document.querySelector('.ocr-image-placeholder')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'zoom in' })).toBeNull();
  });

  it('a click on a region copies its text and flashes it; a press that moves 4 px copies nothing', async () => {
    host.handle('write_clipboard', () => null);
    render(<OcrImageArea {...props} />);
    await act(async () => press('ocr-0', 4));
    expect(host.callsOf('write_clipboard')).toEqual([]);
    await act(async () => press('qr-0', 3));
    await waitFor(() => expect(host.callsOf('write_clipboard')).toEqual([{ text: 'https://example.org' }]));
    await waitFor(() => expect(region('qr-0').getAttribute('fill-opacity')).toBe('0.2'));
    await waitFor(() => expect(region('qr-0').getAttribute('fill-opacity')).toBe('0'));
  });

  it('a failed region copy is logged and says "Copy failed"', async () => {
    host.handle('write_clipboard', () => {
      throw new Error('no clipboard');
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <>
        <OcrImageArea {...props} />
        <AppToaster />
      </>,
    );
    await act(async () => press('ocr-0', 0));
    await screen.findByText('Copy failed');
    expect(logged).toHaveBeenCalledWith('[ocr] region click writeClipboard failed:', expect.any(Error));
  });

  it('wheel zoom stops at 10, where zoom in is off; a new image returns to 100%', async () => {
    const { rerender } = render(<OcrImageArea {...props} />);
    const area = screen.getByTestId('ocr-image-area');
    for (let i = 0; i < 40; i += 1) fireEvent.wheel(area, { deltaY: -100 });
    expect(percent()).toBe('1000%');
    expect((screen.getByRole('button', { name: 'zoom in' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'zoom out' }));
    expect(percent()).toBe('800%');
    for (let i = 0; i < 60; i += 1) fireEvent.wheel(area, { deltaY: 100 });
    expect(percent()).toBe('50%');
    expect((screen.getByRole('button', { name: 'zoom out' }) as HTMLButtonElement).disabled).toBe(true);
    rerender(<OcrImageArea {...props} imagePath="/tmp/ocr-2.png" />);
    expect(percent()).toBe('100%');
  });
});
