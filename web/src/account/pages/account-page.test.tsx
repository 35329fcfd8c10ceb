// The account page over the account store: the state cards, the settings
// rows, and the checks the forms make before calling anything.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { TooltipProvider } from '../../shell/components';
import { setTransport } from '../../host';
import { fakeTransport } from '../../host/fakeTransport';
import { initI18n } from '../../shell/i18n';
import { MainTitleBar } from '../../shell/main-window/MainTitleBar';
import { registerMainWindowIntegrations } from '../../shell/main-window/integrations';
import { stubElementMethods, stubMatchMedia, stubPointerEvent } from '../../shell/testing/dom-stubs';
import { useAccountStatus } from '../status';
import { INITIAL_ACCOUNT_STATE, resetAccountStoreForTests, useAccountStore, type AccountStateData } from '../store';
import { AccountSurface, type AccountCallbacks } from './AccountSurface';
import { buildAccountPageModel } from './page-model';

const USER = { id: '4b4f5a2e-8f0c-4c1e-9b7a-1f2e3d4c5b6a', email: 'mira@example.com', name: 'Mira', image: null };
const SECURITY = {
  emailVerification: 'unverified' as const,
  emailVerificationResend: { available: true, resendAfter: null },
  localPassword: 'present' as const,
};

function signedIn(patch: Partial<AccountStateData> = {}): AccountStateData {
  return { ...INITIAL_ACCOUNT_STATE, status: 'signedIn', user: USER, security: SECURITY, checkedAt: new Date().toISOString(), ...patch };
}

type MockCallbacks = { [K in keyof AccountCallbacks]: ReturnType<typeof vi.fn<AccountCallbacks[K]>> };

function callbacks(): MockCallbacks {
  const ok = () => vi.fn(async () => ({ ok: true }));
  return {
    signIn: ok(),
    reopenLogin: ok(),
    cancelLogin: ok(),
    retry: ok(),
    signOut: ok(),
    editProfile: ok(),
    managePassword: ok(),
    resendEmailVerification: ok(),
    requestDeleteAccountVerification: ok(),
    deleteAccount: ok(),
  } as unknown as MockCallbacks;
}

// English texts straight from the tables, parameters filled in.
let en: (key: string, params?: Record<string, unknown>) => string;

function renderSurface(state: AccountStateData, cb = callbacks()) {
  render(
    <TooltipProvider>
      <AccountSurface model={buildAccountPageModel(state)} render={(key, params) => en(key, params)} callbacks={cb} />
    </TooltipProvider>,
  );
  return cb;
}

beforeAll(async () => {
  await initI18n('en');
  const { i18n } = await import('../../shell/i18n');
  en = (key, params) => i18n.t(key, params);
});
beforeEach(() => {
  stubMatchMedia();
  stubPointerEvent();
  stubElementMethods();
  resetAccountStoreForTests();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('state cards', () => {
  it.each([
    [{ status: 'signedOut' }, 'Log in to manage your account', ['Log in']],
    [{ status: 'pending' }, 'Finish logging in in your browser', ['Cancel', 'Reopen browser']],
    [{ status: 'error', error: null }, 'Account status is unavailable', ['Retry', 'Log in']],
  ] as const)('%j', (patch, title, buttons) => {
    renderSurface({ ...INITIAL_ACCOUNT_STATE, ...patch });
    expect(screen.getByRole('heading', { name: title })).toBeTruthy();
    const card = screen.getByRole('heading', { name: title }).closest('section')!;
    expect(within(card).getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
    if (patch.status === 'error') expect(card.textContent).toContain('Try again, or log in again if the session has expired.');
  });

  it('shows a failed sign-in under the card, with the fallback text', async () => {
    const cb = callbacks();
    cb.signIn.mockResolvedValueOnce({ ok: false });
    renderSurface({ ...INITIAL_ACCOUNT_STATE }, cb);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Log in' })));
    expect(screen.getByRole('alert').textContent).toBe('Try again, or log in again if the session has expired.');
  });

  it('shows a skeleton while checking with no known user', () => {
    renderSurface({ ...INITIAL_ACCOUNT_STATE, status: 'checking' });
    expect(screen.getByTestId('account-loading')).toBeTruthy();
  });
});

describe('settings rows', () => {
  it('offers a password change only while a password is set', () => {
    for (const localPassword of ['unknown', 'absent'] as const) {
      renderSurface(signedIn({ security: { ...SECURITY, localPassword } }));
      expect(screen.queryByRole('button', { name: 'Change password' })).toBeNull();
      cleanup();
    }
    renderSurface(signedIn());
    expect(screen.getByRole('button', { name: 'Change password' })).toBeTruthy();
  });

  it('offers a verification resend only for an unverified e-mail that may be resent', () => {
    for (const security of [
      { ...SECURITY, emailVerification: 'verified' as const },
      { ...SECURITY, emailVerificationResend: { available: false, resendAfter: null } },
    ]) {
      renderSurface(signedIn({ security }));
      expect(screen.queryByRole('button', { name: 'Resend verification' })).toBeNull();
      cleanup();
    }
    renderSurface(signedIn());
    expect(screen.getByRole('button', { name: 'Resend verification' })).toBeTruthy();
  });

  it('falls back to the e-mail, then to the identity title and "?"', () => {
    renderSurface(signedIn({ user: { ...USER, name: '' } }));
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('mira@example.com');
    cleanup();
    const model = buildAccountPageModel(signedIn({ user: { ...USER, name: ' ', email: '' } as never }));
    expect(model.identity.avatarFallback).toBe('?');
    expect(model.identity.displayName).toBe('');
  });

  it('refuses a blank display name without calling anything', async () => {
    const cb = renderSurface(signedIn());
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Display name' }), { target: { value: '   ' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(screen.getByRole('alert').textContent).toBe('Display name cannot be empty.');
    expect(cb.editProfile).not.toHaveBeenCalled();
  });
});

describe('password dialog', () => {
  it('checks the fields before saving', async () => {
    const cb = renderSurface(signedIn());
    fireEvent.click(screen.getByRole('button', { name: 'Change password' }));
    const dialog = within(screen.getByRole('dialog'));
    await act(async () => fireEvent.click(dialog.getByRole('button', { name: 'Save password' })));
    expect(dialog.getByRole('alert').textContent).toBe('Enter your current password and new password.');
    const [current, next, confirm] = screen.getByRole('dialog').querySelectorAll('input');
    fireEvent.change(current, { target: { value: 'old' } });
    expect(dialog.queryByRole('alert')).toBeNull(); // typing clears the error
    fireEvent.change(next, { target: { value: 'new password' } });
    fireEvent.change(confirm, { target: { value: 'other' } });
    await act(async () => fireEvent.click(dialog.getByRole('button', { name: 'Save password' })));
    expect(dialog.getByRole('alert').textContent).toBe('New passwords do not match.');
    expect(cb.managePassword).not.toHaveBeenCalled();
    fireEvent.change(confirm, { target: { value: 'new password' } });
    await act(async () => fireEvent.click(dialog.getByRole('button', { name: 'Save password' })));
    expect(cb.managePassword).toHaveBeenCalledWith('old', 'new password');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('deletion dialog', () => {
  function openDeletion(cb = callbacks()) {
    renderSurface(signedIn(), cb);
    fireEvent.click(screen.getByRole('button', { name: 'More actions' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    return { cb, dialog: within(screen.getByRole('dialog')) };
  }

  it.each([
    ['12-34 56', '123456', false],
    ['1 2 3', '123', true],
    ['12345678', '123456', false],
  ])('pasting %s keeps %s', (pasted, kept, disabled) => {
    const { dialog } = openDeletion();
    const input = dialog.getByRole('textbox', { name: 'Verification code' }) as HTMLInputElement;
    fireEvent.change(input, { target: { value: pasted } });
    expect(input.value).toBe(kept);
    expect((dialog.getByRole('button', { name: 'Delete permanently' }) as HTMLButtonElement).disabled).toBe(disabled);
  });

  it('sends the code, deletes with it, and cannot be closed while deleting', async () => {
    let finish!: (value: { ok: boolean; message?: string }) => void;
    const cb = callbacks();
    cb.deleteAccount.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    const { dialog } = openDeletion(cb);
    expect(screen.getByRole('dialog').textContent).toContain('Send a verification code to mira@example.com');
    await act(async () => fireEvent.click(dialog.getByRole('button', { name: 'Send verification email' })));
    expect(dialog.getByText('Verification email sent. Check your inbox.')).toBeTruthy();
    expect(dialog.getByRole('button', { name: 'Resend verification email' })).toBeTruthy();
    fireEvent.change(dialog.getByRole('textbox', { name: 'Verification code' }), { target: { value: '654321' } });
    await act(async () => fireEvent.click(dialog.getByRole('button', { name: 'Delete permanently' })));
    expect(cb.deleteAccount).toHaveBeenCalledWith('654321');
    fireEvent.click(dialog.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).not.toBeNull();
    await act(async () => finish({ ok: false }));
    expect(dialog.getByRole('alert').textContent).toBe('Failed to delete account.');
  });
});

describe('title-bar button', () => {
  beforeEach(() => {
    registerMainWindowIntegrations({ useAccountStatus });
    setTransport(fakeTransport());
  });
  afterEach(() => setTransport(null));

  it.each([
    [{ ...INITIAL_ACCOUNT_STATE }, 'Account'],
    [{ ...INITIAL_ACCOUNT_STATE, status: 'pending' as const }, 'Waiting for browser sign-in'],
    [{ ...INITIAL_ACCOUNT_STATE, status: 'checking' as const }, 'Checking account'],
    [{ ...INITIAL_ACCOUNT_STATE, status: 'error' as const }, 'Account needs attention'],
    [signedIn(), 'Signed in'],
  ].map(([state, label]) => [label as string, state as AccountStateData] as const))('reads %s', (label, state) => {
    useAccountStore.setState(state, true);
    render(
      <TooltipProvider>
        <MainTitleBar />
      </TooltipProvider>,
    );
    const button = screen.getByRole('button', { name: label });
    expect(button.getAttribute('data-highlighted')).toBe(state.status === 'pending' ? 'true' : null);
    if (state.status === 'signedIn') expect(button.textContent).toBe('M');
  });
});
