// The feedback dialog: message checks, screenshots, and what sending shows.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../i18n';
import { AppToaster } from '../notify';
import { stubElementMethods, stubMatchMedia, stubPointerEvent } from '../testing/dom-stubs';
import { FeedbackDialog } from './FeedbackDialog';
import { closeFeedbackDialog, openFeedbackDialog, useFeedbackDialogStore } from './feedback-store';
import { UserReportServiceError, type UserReportInput, type UserReportResponse } from './user-report-service';

const MiB = 1024 * 1024;
const STORED: UserReportResponse = { ok: true, reportId: 'r', diagnostics: { status: 'stored' }, attachments: { status: 'not_provided' } };

let submit: ReturnType<typeof vi.fn<(input: UserReportInput) => Promise<UserReportResponse>>>;
let revoked: string[];

beforeAll(() => initI18n('en'));
beforeEach(() => {
  stubMatchMedia();
  stubPointerEvent();
  stubElementMethods();
  let urls = 0;
  revoked = [];
  vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => `blob:preview-${++urls}`, revokeObjectURL: (u: string) => void revoked.push(u) }));
  submit = vi.fn(async () => STORED);
  render(
    <>
      <FeedbackDialog submit={submit} />
      <AppToaster />
    </>,
  );
  act(() => openFeedbackDialog('test'));
});
afterEach(() => {
  act(() => closeFeedbackDialog());
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const messageBox = () => screen.getByRole('textbox', { name: 'Message' });
const sendButton = () => screen.getByRole('button', { name: 'Send' });

function image(name: string, size: number, type = 'image/png'): File {
  return new File([new Uint8Array(size)], name, { type });
}

async function choose(...files: File[]) {
  const input = screen.getByTestId('feedback-file-input') as HTMLInputElement;
  Object.defineProperty(input, 'files', { value: files, configurable: true });
  await act(async () => {
    fireEvent.change(input);
  });
}

describe('message', () => {
  it.each([
    ['spaces only', '   ', 'Enter a message.'],
    ['32,768 bytes', 'a'.repeat(32_768), null],
    ['one byte more', 'a'.repeat(32_767) + 'é', 'The message is too long.'],
  ])('%s', (_name, text, problem) => {
    fireEvent.change(messageBox(), { target: { value: text } });
    fireEvent.blur(messageBox());
    expect((sendButton() as HTMLButtonElement).disabled).toBe(problem !== null);
    if (problem) expect(screen.getByRole('alert').textContent).toBe(problem);
    else expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows no problem before the field was touched', () => {
    expect((sendButton() as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('screenshots', () => {
  it.each([
    ['four images at once', [1, 2, 3, 4].map((i) => image(`${i}.png`, 10)), 'Up to 3 images.'],
    ['a 6 MiB image', [image('big.png', 6 * MiB)], 'This image is too large. Choose a smaller one.'],
    ['three 4 MiB images', [1, 2, 3].map((i) => image(`${i}.png`, 4 * MiB)), 'The selected images are too large. Remove some and try again.'],
    ['a GIF', [image('anim.gif', 10, 'image/gif')], 'PNG, JPG, or WebP images only.'],
  ])('%s adds none', async (_name, files, problem) => {
    await choose(...files);
    expect((await screen.findByRole('alert')).textContent).toBe(problem);
    expect(screen.queryAllByRole('img')).toHaveLength(0);
    // Previews made before the stop are released.
    expect(revoked.length).toBe(files.length >= 3 && problem.startsWith('The selected') ? 2 : 0);
  });

  it('takes the type from the name when the file has none and sends it', async () => {
    await choose(image('shot.JPG', 5, ''));
    expect(await screen.findByRole('img', { name: 'Screenshot preview shot.JPG' })).toBeTruthy();
    fireEvent.change(messageBox(), { target: { value: 'see picture' } });
    await act(async () => fireEvent.click(sendButton()));
    expect(submit).toHaveBeenCalledTimes(1);
    const input = submit.mock.calls[0][0];
    expect(input.attachments).toEqual([{ fileName: 'shot.JPG', contentType: 'image/jpeg', bytes: new Uint8Array(5) }]);
    expect(input.message).toBe('see picture');
  });

  it('names a pasted image without a name and leaves pasted text alone', async () => {
    const pasted = image('', 3);
    const item = { kind: 'file', type: 'image/png', getAsFile: () => pasted };
    await act(async () => {
      fireEvent.paste(messageBox(), { clipboardData: { items: [item], files: [] } });
    });
    expect(await screen.findByRole('img', { name: 'Screenshot preview pasted-image.png' })).toBeTruthy();
    const textPaste = fireEvent.paste(messageBox(), { clipboardData: { items: [{ kind: 'string', type: 'text/plain' }], files: [] } });
    expect(textPaste).toBe(true); // not prevented: the field inserts the text
    expect(screen.getAllByRole('img')).toHaveLength(1);
  });

  it('removing a screenshot releases its preview and re-enables adding', async () => {
    await choose(image('a.png', 1), image('b.png', 1), image('c.png', 1));
    expect((await screen.findByRole('button', { name: 'Choose images' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Remove screenshot b.png' }));
    expect(revoked).toEqual(['blob:preview-2']);
    expect((screen.getByRole('button', { name: 'Choose images' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('sending', () => {
  it.each([
    ['logs requested but not stored', true, false, { ...STORED, diagnostics: { status: 'not_provided' } }, 'Feedback sent. Logs were not attached.'],
    ['screenshots not stored', false, true, { ...STORED, attachments: { status: 'rejected', reason: 'too_large' } }, 'Feedback sent. Screenshots were not uploaded.'],
    ['everything stored', true, true, { ...STORED, attachments: { status: 'stored', count: 1 } }, 'Feedback sent'],
  ] as const)('%s', async (_name, withLogs, withShot, response, toastText) => {
    submit.mockResolvedValueOnce(response as UserReportResponse);
    fireEvent.change(messageBox(), { target: { value: 'hello' } });
    if (withLogs) fireEvent.click(screen.getByRole('checkbox'));
    if (withShot) {
      await choose(image('a.png', 1));
      await screen.findByRole('img', { name: 'Screenshot preview a.png' });
    }
    await act(async () => fireEvent.click(sendButton()));
    expect(await screen.findByText(toastText)).toBeTruthy();
    expect(useFeedbackDialogStore.getState().open).toBe(false);
    expect(submit.mock.calls[0][0].includeDiagnostics).toBe(withLogs);
  });

  it('keeps the dialog open while sending and shows the error when it fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail!: (e: Error) => void;
    submit.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)));
    fireEvent.change(messageBox(), { target: { value: 'hello' } });
    fireEvent.click(sendButton());
    expect(await screen.findByText('Sending')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(useFeedbackDialogStore.getState().open).toBe(true);
    await act(async () => fail(new Error('User report API response shape is invalid.')));
    expect(await screen.findByText('Could not send feedback. Check your network and try again.')).toBeTruthy();
    expect(error).toHaveBeenCalledWith('[user-report] feedback submission failed', expect.any(Error));
    fireEvent.change(messageBox(), { target: { value: 'hello again' } });
    await waitFor(() => expect(screen.queryByText('Could not send feedback. Check your network and try again.')).toBeNull());
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(useFeedbackDialogStore.getState().open).toBe(false);
  });

  it('names the status of a service that answered instead of blaming the network', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    submit.mockRejectedValueOnce(new UserReportServiceError('User report upload failed with HTTP 404.', { status: 404 }));
    fireEvent.change(messageBox(), { target: { value: 'hello' } });
    fireEvent.click(sendButton());
    expect(await screen.findByText('Could not send feedback: the feedback service answered HTTP 404. Try again later.')).toBeTruthy();
  });
});
