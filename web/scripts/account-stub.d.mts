export interface AccountStubState {
  user: { id: string; email: string; name: string; image: string | null };
  security: Record<string, unknown>;
  password: string;
  codes: Map<string, { challenge: string; used: boolean; expiresAt: number }>;
  sessions: Set<string>;
  tickets: Set<string>;
  deletionCode: string | null;
  deleted: boolean;
  requests: Array<{ method: string; path: string; authorization: string | null; body: unknown }>;
  overrides: Map<string, (req: import('node:http').IncomingMessage, res: import('node:http').ServerResponse, body: unknown) => boolean>;
}

export interface AccountStub {
  state: AccountStubState;
  apiUrl: string;
  websiteUrl: string;
  authorize(authorizeUrl: string): Promise<string | null>;
  close(): Promise<unknown>;
}

export function startAccountStub(options?: {
  apiPort?: number;
  websitePort?: number;
  user?: Partial<AccountStubState['user']>;
  security?: Record<string, unknown>;
  password?: string;
}): Promise<AccountStub>;
