// The host side of the credential store: the desktop's credential store,
// reached through the "credentials" shell service (main window only). Every
// failure becomes a CredentialStoreError carrying the host's message.
import { invoke } from '../../host';

export class CredentialStoreError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CredentialStoreError';
  }
}

// The host's opening words when no keyring answers on the bus at all.
const UNREACHABLE_PREFIX = 'Credential store unavailable';

/** A call that reached no keyring (none on the bus, or it went away): nothing was changed there. */
export function isVaultUnreachable(error: unknown): boolean {
  return error instanceof Error && error.message.startsWith(UNREACHABLE_PREFIX);
}

function asError(error: unknown): CredentialStoreError {
  if (error instanceof CredentialStoreError) return error;
  if (error instanceof Error) return new CredentialStoreError(error.message);
  return new CredentialStoreError(typeof error === 'string' ? error : JSON.stringify(error));
}

async function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return await invoke<T>(`plugin:credentials|${command}`, args);
  } catch (error) {
    throw asError(error);
  }
}

/** The secrets of the accounts; null for an account without an entry. */
export async function vaultGetMany(accounts: string[]): Promise<Record<string, string | null>> {
  if (accounts.length === 0) return {};
  return call<Record<string, string | null>>('get_many', { accounts });
}

export function vaultSet(account: string, value: string): Promise<void> {
  return call<void>('set', { account, value });
}

/** Removes the entry; a missing one counts as removed. */
export function vaultDelete(account: string): Promise<void> {
  return call<void>('delete', { account });
}

/** The accounts that have an entry. */
export function vaultList(): Promise<string[]> {
  return call<string[]>('list');
}
