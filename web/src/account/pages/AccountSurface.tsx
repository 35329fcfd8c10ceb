// The account section's view: renders the page model and owns the forms,
// dialogs, busy mark and in-place errors. It calls only the callbacks given.
import { AlertTriangle, ChevronDown, ChevronRight, LoaderCircle, LogOut, Pencil, RefreshCw, Send, Trash2, UserRound, KeyRound } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { AppButton, IconButton } from '../../shell/components';
import { DELETION_CODE_LENGTH, normalizeDeletionCode, type AccountPageModel, type PageActionId } from './page-model';
import { Avatar, CodeInput, Dialog } from './parts';

export interface CallbackResult {
  ok: boolean;
  /** Text of the failure, when the action named one. */
  message?: string;
}

export type Render = (key: string, params?: Record<string, unknown>) => ReactNode;

export interface AccountCallbacks {
  signIn: () => Promise<CallbackResult>;
  reopenLogin: () => Promise<CallbackResult>;
  cancelLogin: () => Promise<CallbackResult>;
  retry: () => Promise<CallbackResult>;
  signOut: () => Promise<CallbackResult>;
  editProfile: (displayName: string) => Promise<CallbackResult>;
  managePassword: (currentPassword: string, newPassword: string) => Promise<CallbackResult>;
  resendEmailVerification: () => Promise<CallbackResult>;
  requestDeleteAccountVerification: () => Promise<CallbackResult>;
  deleteAccount: (verificationCode: string) => Promise<CallbackResult>;
}

export interface AccountSurfaceProps {
  model: AccountPageModel;
  render: Render;
  callbacks: AccountCallbacks;
  /** A problem of the build itself (no account service configured), shown above everything. */
  notice?: ReactNode;
}

const K = 'account.surface';
const CARD_FALLBACK = `${K}.page.error.description`;
const PAGE_ACTION_LABELS: Record<PageActionId, string> = {
  signIn: `${K}.page.actions.signIn`,
  cancelLogin: `${K}.page.actions.cancelLogin`,
  reopenLogin: `${K}.page.actions.reopenLogin`,
  retry: `${K}.page.actions.retry`,
};

async function settle(run: () => Promise<CallbackResult>): Promise<CallbackResult> {
  try {
    return await run();
  } catch {
    return { ok: false };
  }
}

type Shown = ReactNode | null;

export function AccountSurface(props: AccountSurfaceProps) {
  return (
    <>
      {props.notice && (
        <p role="status" className="vl-account-config-notice">
          {props.notice}
        </p>
      )}
      <AccountSurfaceBody {...props} />
    </>
  );
}

function AccountSurfaceBody({ model, render: r, callbacks }: AccountSurfaceProps) {
  const [busy, setBusy] = useState<string | null>(null);
  const [cardError, setCardError] = useState<Shown>(null);
  const [emailError, setEmailError] = useState<Shown>(null);
  const [profileError, setProfileError] = useState<Shown>(null);
  const [editing, setEditing] = useState(false);
  const [nameText, setNameText] = useState('');
  const [passwordOpen, setPasswordOpen] = useState(false);
  const [passwords, setPasswords] = useState({ current: '', next: '', confirm: '' });
  const [passwordError, setPasswordError] = useState<Shown>(null);
  const [signOutOpen, setSignOutOpen] = useState(false);
  const [signOutError, setSignOutError] = useState<Shown>(null);
  const [dangerOpen, setDangerOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleteCode, setDeleteCode] = useState('');
  const [deleteSent, setDeleteSent] = useState(false);
  const [deleteNotice, setDeleteNotice] = useState<Shown>(null);
  const [deleteError, setDeleteError] = useState<Shown>(null);

  /** Runs an action under the one busy mark; answers its result. */
  const runBusy = async (id: string, run: () => Promise<CallbackResult>): Promise<CallbackResult> => {
    setBusy(id);
    try {
      return await settle(run);
    } finally {
      setBusy(null);
    }
  };

  const shown = (result: CallbackResult, fallbackKey: string): ReactNode => (result.message ? result.message : r(fallbackKey));

  const runPageAction = async (id: PageActionId) => {
    setCardError(null);
    const result = await runBusy(id, callbacks[id]);
    if (!result.ok) setCardError(shown(result, id === 'retry' ? `${K}.page.retryFailed` : CARD_FALLBACK));
  };

  const spinnerOr = (id: string, icon: ReactNode) => (busy === id ? <LoaderCircle size={14} className="vl-spin" aria-hidden /> : icon);

  const pageButtons = (
    <div className="vl-account-card__actions">
      {model.pageActions.map((id) => {
        const outlined = id === 'cancelLogin' || (id === 'signIn' && model.mode === 'error');
        return (
          <AppButton key={id} variant={outlined ? 'outline' : 'default'} disabled={busy === id} onClick={() => void runPageAction(id)}>
            {busy === id && <LoaderCircle size={14} className="vl-spin" aria-hidden />}
            {r(PAGE_ACTION_LABELS[id])}
          </AppButton>
        );
      })}
    </div>
  );

  if (model.mode === 'loading') {
    return (
      <div className="vl-account vl-account--loading" aria-busy="true" data-testid="account-loading">
        <div className="vl-account-skeleton vl-account-skeleton--header" />
        <div className="vl-account-skeleton" />
        <div className="vl-account-skeleton" />
      </div>
    );
  }

  if (model.mode === 'signed-out' || model.mode === 'pending' || model.mode === 'error') {
    const title = model.mode === 'signed-out' ? `${K}.page.signedOut.title` : model.mode === 'pending' ? `${K}.page.pending.title` : `${K}.page.error.title`;
    const description =
      model.mode === 'signed-out'
        ? r(`${K}.page.signedOut.description`)
        : model.mode === 'pending'
          ? r(`${K}.page.pending.description`)
          : model.error
            ? r(model.error)
            : r(CARD_FALLBACK);
    return (
      <div className="vl-account">
        <section className="vl-account-card" data-tone={model.mode === 'error' ? 'error' : undefined} data-mode={model.mode}>
          <span className="vl-account-card__icon" aria-hidden>
            {model.mode === 'error' ? <AlertTriangle size={28} /> : <UserRound size={28} />}
          </span>
          <h2 className="vl-account-card__title">{r(title)}</h2>
          <div className="vl-account-card__description">{description}</div>
          {pageButtons}
          {cardError && (
            <p role="alert" className="vl-account-error">
              {cardError}
            </p>
          )}
        </section>
      </div>
    );
  }

  // checking and ready
  const { identity, settings } = model;
  const openPassword = () => {
    setPasswords({ current: '', next: '', confirm: '' });
    setPasswordError(null);
    setPasswordOpen(true);
  };
  const savePassword = async () => {
    if (!passwords.current || !passwords.next || !passwords.confirm) return setPasswordError(r(`${K}.security.password.missing`));
    if (passwords.next !== passwords.confirm) return setPasswordError(r(`${K}.security.password.mismatch`));
    const result = await runBusy('managePassword', () => callbacks.managePassword(passwords.current, passwords.next));
    if (!result.ok) return setPasswordError(shown(result, `${K}.security.password.failed`));
    setPasswords({ current: '', next: '', confirm: '' });
    setPasswordOpen(false);
  };
  const saveProfile = async () => {
    const name = nameText.trim();
    if (!name) return setProfileError(r(`${K}.security.profile.emptyName`));
    setProfileError(null);
    const result = await runBusy('editProfile', () => callbacks.editProfile(name));
    if (!result.ok) return setProfileError(shown(result, `${K}.security.profile.failed`));
    setEditing(false);
  };
  const resend = async () => {
    setEmailError(null);
    const result = await runBusy('resendEmailVerification', callbacks.resendEmailVerification);
    if (!result.ok) setEmailError(shown(result, `${K}.security.email.failed`));
  };
  const confirmSignOut = async () => {
    setSignOutError(null);
    const result = await runBusy('signOut', callbacks.signOut);
    if (!result.ok) return setSignOutError(shown(result, `${K}.security.signOut.failed`));
    setSignOutOpen(false);
  };
  const openDelete = () => {
    setDeleteCode('');
    setDeleteSent(false);
    setDeleteNotice(null);
    setDeleteError(null);
    setDeleteOpen(true);
  };
  const sendDeletionCode = async () => {
    setDeleteError(null);
    setDeleteNotice(null);
    const result = await runBusy('requestDeleteAccountVerification', callbacks.requestDeleteAccountVerification);
    if (!result.ok) return setDeleteError(shown(result, `${K}.security.deleteAccount.verificationRequestFailed`));
    setDeleteSent(true);
    setDeleteNotice(r(`${K}.security.deleteAccount.sent`));
  };
  const confirmDelete = async () => {
    if (deleteCode.length < DELETION_CODE_LENGTH) return setDeleteError(r(`${K}.security.deleteAccount.codeRequired`));
    setDeleteError(null);
    const result = await runBusy('deleteAccount', () => callbacks.deleteAccount(deleteCode));
    if (!result.ok) setDeleteError(shown(result, `${K}.security.deleteAccount.failed`));
  };
  const deleting = busy === 'deleteAccount';
  const closeDelete = () => {
    if (deleting) return;
    setDeleteOpen(false);
    setDeleteCode('');
    setDeleteSent(false);
    setDeleteNotice(null);
    setDeleteError(null);
  };

  const verificationBadge = { verified: 'verified', unverified: 'unverified', unknown: 'unknown' }[settings.emailVerification];
  const passwordText = { present: 'present', absent: 'absent', unknown: 'unknown' }[settings.password];

  return (
    <div className="vl-account" aria-busy={model.mode === 'checking' || undefined}>
      <header className="vl-account-header">
        <Avatar url={identity.avatarUrl} fallback={identity.avatarFallback} />
        <div className="vl-account-header__text">
          <h2 className="vl-account-header__name">{identity.displayName || r(identity.titleKey)}</h2>
          {identity.subtitle && <p className="vl-account-header__email">{identity.subtitle}</p>}
        </div>
        {model.signOutAction && (
          <IconButton size="lg" title={String(r(`${K}.security.signOut.action`))} onClick={() => setSignOutOpen(true)}>
            <LogOut size={16} />
          </IconButton>
        )}
      </header>

      <section className="vl-account-section" aria-label={String(r(`${K}.security.title`))}>
        <div className="vl-account-row" data-row="profile">
          <div className="vl-account-row__text">
            <div className="vl-account-row__title">{r(`${K}.security.profile.title`)}</div>
            {!editing && <div className="vl-account-row__description">{settings.displayName || r(`${K}.security.profile.empty`)}</div>}
            {editing && (
              <form
                className="vl-account-inline-form"
                onSubmit={(event) => {
                  event.preventDefault();
                  void saveProfile();
                }}
              >
                <label>
                  <span className="vl-visually-hidden">{r(`${K}.security.profile.title`)}</span>
                  <input aria-label={String(r(`${K}.security.profile.title`))} value={nameText} onChange={(e) => setNameText(e.target.value)} />
                </label>
                <AppButton type="submit" disabled={busy === 'editProfile'}>
                  {r(`${K}.security.profile.save`)}
                </AppButton>
                <AppButton variant="secondary" onClick={() => (setEditing(false), setProfileError(null))}>
                  {r(`${K}.security.profile.cancel`)}
                </AppButton>
              </form>
            )}
            {profileError && (
              <p role="alert" className="vl-account-error">
                {profileError}
              </p>
            )}
          </div>
          {model.actions.editProfile && !editing && (
            <IconButton
              title={String(r(`${K}.security.profile.edit`))}
              onClick={() => {
                setNameText(settings.displayName);
                setProfileError(null);
                setEditing(true);
              }}
            >
              <Pencil size={14} />
            </IconButton>
          )}
        </div>

        <div className="vl-account-row" data-row="email">
          <div className="vl-account-row__text">
            <div className="vl-account-row__title">
              {r(`${K}.security.email.title`)}
              <span className={`vl-account-badge vl-account-badge--${verificationBadge}`}>{r(`${K}.security.email.${verificationBadge}`)}</span>
            </div>
            <div className="vl-account-row__description">{settings.email}</div>
            {emailError && (
              <p role="alert" className="vl-account-error">
                {emailError}
              </p>
            )}
          </div>
          {settings.emailVerification === 'unverified' && model.actions.resendEmailVerification && (
            <IconButton title={String(r(`${K}.security.email.resend`))} disabled={busy === 'resendEmailVerification'} onClick={() => void resend()}>
              {spinnerOr('resendEmailVerification', <Send size={14} />)}
            </IconButton>
          )}
        </div>

        <div className="vl-account-row" data-row="password">
          <div className="vl-account-row__text">
            <div className="vl-account-row__title">{r(`${K}.security.password.title`)}</div>
            <div className="vl-account-row__description">{r(`${K}.security.password.${passwordText}`)}</div>
          </div>
          {settings.password === 'present' && model.actions.managePassword && (
            <IconButton title={String(r(`${K}.security.password.change`))} onClick={openPassword}>
              <KeyRound size={14} />
            </IconButton>
          )}
        </div>

        <div className="vl-account-row" data-row="sign-out">
          <div className="vl-account-row__text">
            <div className="vl-account-row__title">{r(`${K}.security.signOut.title`)}</div>
            <div className="vl-account-row__description">{r(`${K}.security.signOut.description`)}</div>
          </div>
          {model.signOutAction && (
            <AppButton variant="ghost" onClick={() => setSignOutOpen(true)}>
              {r(`${K}.security.signOut.action`)}
            </AppButton>
          )}
        </div>
      </section>

      {model.sections.includes('danger') && model.danger && (
        <section className="vl-account-section vl-account-section--danger">
          <button type="button" className="vl-disclosure" aria-expanded={dangerOpen} onClick={() => setDangerOpen(!dangerOpen)}>
            {dangerOpen ? <ChevronDown size={16} aria-hidden /> : <ChevronRight size={16} aria-hidden />}
            {r(`${K}.security.danger.more`)}
          </button>
          {dangerOpen && (
            <div className="vl-account-row" data-row="delete">
              <div className="vl-account-row__text">
                <div className="vl-account-row__title">{r(`${K}.security.deleteAccount.title`)}</div>
                <div className="vl-account-row__description">
                  {r(`${K}.security.deleteAccount.description`, { accountDeletionRecoveryWindowDays: model.danger.recoveryWindowDays })}
                </div>
              </div>
              <IconButton tone="danger" title={String(r(`${K}.security.deleteAccount.action`))} onClick={openDelete}>
                <Trash2 size={14} />
              </IconButton>
            </div>
          )}
        </section>
      )}

      {passwordOpen && (
        <Dialog title={r(`${K}.security.password.change`)} description={r(`${K}.security.password.dialogDescription`)}>
          {(
            [
              ['current', 'current-password'],
              ['next', 'new-password'],
              ['confirm', 'new-password'],
            ] as const
          ).map(([field, autoComplete]) => (
            <label key={field} className="vl-account-field">
              <span>{r(`${K}.security.password.${field === 'next' ? 'new' : field}`)}</span>
              <input
                type="password"
                autoComplete={autoComplete}
                value={passwords[field]}
                onChange={(e) => {
                  setPasswords({ ...passwords, [field]: e.target.value });
                  setPasswordError(null);
                }}
              />
            </label>
          ))}
          {passwordError && (
            <p role="alert" className="vl-account-error">
              {passwordError}
            </p>
          )}
          <div className="vl-dialog__actions">
            <AppButton
              variant="secondary"
              onClick={() => {
                if (busy === 'managePassword') return;
                setPasswords({ current: '', next: '', confirm: '' });
                setPasswordOpen(false);
              }}
            >
              {r(`${K}.security.password.cancel`)}
            </AppButton>
            <AppButton disabled={busy === 'managePassword'} onClick={() => void savePassword()}>
              {r(`${K}.security.password.save`)}
            </AppButton>
          </div>
        </Dialog>
      )}

      {signOutOpen && (
        <Dialog title={r(`${K}.security.signOut.dialogTitle`)} description={r(`${K}.security.signOut.dialogDescription`)}>
          {signOutError && (
            <p role="alert" className="vl-account-error">
              {signOutError}
            </p>
          )}
          <div className="vl-dialog__actions">
            <AppButton variant="secondary" onClick={() => setSignOutOpen(false)}>
              {r(`${K}.security.signOut.cancel`)}
            </AppButton>
            <AppButton disabled={busy === 'signOut'} onClick={() => void confirmSignOut()}>
              {r(`${K}.security.signOut.confirm`)}
            </AppButton>
          </div>
        </Dialog>
      )}

      {deleteOpen && (
        <Dialog tone="danger" title={r(`${K}.security.deleteAccount.title`)} description={r(`${K}.security.deleteAccount.dialogDescription`, { email: settings.email })}>
          <AppButton variant="outline" disabled={busy === 'requestDeleteAccountVerification'} onClick={() => void sendDeletionCode()}>
            {spinnerOr('requestDeleteAccountVerification', <RefreshCw size={14} aria-hidden />)}
            {r(`${K}.security.deleteAccount.${deleteSent ? 'resend' : 'send'}`)}
          </AppButton>
          {deleteNotice && <p className="vl-account-notice">{deleteNotice}</p>}
          <CodeInput
            label={String(r(`${K}.security.deleteAccount.code`))}
            value={deleteCode}
            onChange={(text) => {
              setDeleteCode(normalizeDeletionCode(text));
              setDeleteError(null);
            }}
          />
          {deleteError && (
            <p role="alert" className="vl-account-error">
              {deleteError}
            </p>
          )}
          <div className="vl-dialog__actions">
            <AppButton variant="secondary" disabled={deleting} onClick={closeDelete}>
              {r(`${K}.security.deleteAccount.cancel`)}
            </AppButton>
            <AppButton variant="destructive" disabled={deleting || deleteCode.length < DELETION_CODE_LENGTH} onClick={() => void confirmDelete()}>
              {r(`${K}.security.deleteAccount.confirm`)}
            </AppButton>
          </div>
        </Dialog>
      )}
    </div>
  );
}
