import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../shell/i18n';
import { AppToaster } from '../../shell/notify/AppToaster';
import { toast } from '../../shell/notify/toast';
import { stubMatchMedia } from '../../shell/testing/dom-stubs';
import { startShellHost, type ShellHost } from '../../shell/testing/shell-host';
import { OcrQrPanel, splitAroundHost } from './OcrQrPanel';

const bbox = { x: 0, y: 0, width: 1, height: 1 };
let host: ShellHost;

beforeAll(async () => {
  stubMatchMedia();
  await initI18n('en');
});
beforeEach(async () => {
  host = await startShellHost({ window: 'ocr' });
});
afterEach(() => {
  toast.dismiss();
  cleanup();
  vi.restoreAllMocks();
});

function renderPanel(contents: string[]) {
  return render(
    <>
      <OcrQrPanel codes={contents.map((content) => ({ content, bbox }))} />
      <AppToaster />
    </>,
  );
}

describe('QR panel', () => {
  it('emphasises the host of a link, the first occurrence in any case', () => {
    expect(splitAroundHost('https://Example.com/path?q=example.com')).toEqual({ before: 'https://', host: 'Example.com', after: '/path?q=example.com' });
    expect(splitAroundHost('WIFI:S:home;T:WPA;;')).toBeNull();
    expect(splitAroundHost('plain words')).toBeNull();
  });

  it('lists the codes numbered in order, with open in browser only for web links', () => {
    renderPanel(['https://example.org/a', 'mailto:a@b.c', 'hello']);
    expect(screen.getByRole('heading').textContent).toBe('QR Codes (3)');
    const rows = screen.getAllByRole('listitem');
    expect(rows.map((row) => row.querySelector('.ocr-qr__number')?.textContent)).toEqual(['1.', '2.', '3.']);
    expect(rows[0].querySelector('strong')?.textContent).toBe('example.org');
    expect(rows.map((row) => row.querySelectorAll('button[aria-label="Open in Browser"]').length)).toEqual([1, 0, 0]);
  });

  it('renders nothing without codes', () => {
    const { container } = render(<OcrQrPanel codes={[]} />);
    expect(container.innerHTML).toBe('');
  });

  it('copies a content with a success toast, and reports a failed copy', async () => {
    host.handle('write_clipboard', () => null);
    renderPanel(['hello']);
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await waitFor(() => expect(host.callsOf('write_clipboard')).toEqual([{ text: 'hello' }]));
    await screen.findByText('Copy', { selector: '[data-title]' });

    host.handle('write_clipboard', () => {
      throw new Error('no clipboard');
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await screen.findByText('Copy failed');
    expect(logged).toHaveBeenCalledWith('[ocr] copy QR failed:', expect.any(Error));
  });

  it('opens a web link through the host, and reports a refused one', async () => {
    host.handle('open_external_url', () => null);
    renderPanel(['https://example.org/a']);
    fireEvent.click(screen.getByRole('button', { name: 'Open in Browser' }));
    await waitFor(() => expect(host.callsOf('open_external_url')).toEqual([{ url: 'https://example.org/a' }]));

    host.handle('open_external_url', () => {
      throw new Error('refused');
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    fireEvent.click(screen.getByRole('button', { name: 'Open in Browser' }));
    await waitFor(() => expect(logged).toHaveBeenCalledWith('[ocr] open QR url failed:', expect.any(Error)));
    await screen.findByText('Something went wrong. Please try again.');
  });
});
