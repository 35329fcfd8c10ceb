// A stand-in for the account service and the website on 127.0.0.1, for tests
// and local development: the desktop sign-in (authorize page, code exchange
// with the PKCE check), the session, the web-login ticket and the account
// routes, with the service's error body. Nothing is persisted.
//
//   node scripts/account-stub.mjs [API_PORT [WEBSITE_PORT]]   prints {"api":…,"website":…}
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { createServer } from 'node:http';

const base64Url = (bytes) => Buffer.from(bytes).toString('base64url');
const iso = (ms) => new Date(ms).toISOString();

function send(res, status, body, headers = {}) {
  const text = body === undefined ? '' : JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'cache-control': 'no-store', ...headers });
  res.end(text);
}

const fail = (res, status, code, message, extra = {}) => send(res, status, { error: { code, message, ...extra } });

async function readJson(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString('utf8');
  if (!text.trim()) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

/**
 * Starts both stubs. Options: `apiPort`, `websitePort` (0: any free port),
 * `user` (fields of the signed-in user), `security`.
 */
export async function startAccountStub(options = {}) {
  const state = {
    user: { id: randomUUID(), email: 'mira@example.com', name: 'Mira', image: null, ...options.user },
    security: {
      emailVerification: 'unverified',
      emailVerificationResend: { available: true, resendAfter: null },
      localPassword: 'present',
      ...options.security,
    },
    password: options.password ?? 'correct horse',
    codes: new Map(), // code -> { challenge, state, used }
    sessions: new Set(),
    tickets: new Set(),
    deletionCode: null,
    deleted: false,
    requests: [], // { method, path, authorization, body }
    /** Route overrides: "METHOD /path" -> (req, res, body) => boolean (true: answered). */
    overrides: new Map(),
  };

  const bearer = (req) => {
    const header = req.headers.authorization ?? '';
    return header.startsWith('Bearer ') ? header.slice(7) : null;
  };
  const authorized = (req, res) => {
    const token = bearer(req);
    if (token && state.sessions.has(token)) return token;
    fail(res, 401, 'SESSION_NOT_FOUND', 'Desktop session not found.');
    return null;
  };
  const sessionTimes = () => ({ checkedAt: iso(Date.now()), expiresAt: iso(Date.now() + 30 * 86_400_000) });
  const newTicket = () => {
    const ticket = base64Url(randomBytes(24));
    state.tickets.add(ticket);
    return { web_login_ticket: ticket, web_login_ticket_expires_at: iso(Date.now() + 300_000) };
  };

  const routes = {
    'POST /api/v1/desktop-auth/exchange': (req, res, body) => {
      const entry = body && state.codes.get(body.code);
      if (!entry) return fail(res, 400, 'INVALID_CODE', 'Unknown authorization code.');
      if (entry.used) return fail(res, 400, 'CODE_ALREADY_USED', 'Authorization code already used.');
      if (Date.now() > entry.expiresAt) return fail(res, 400, 'CODE_EXPIRED', 'Authorization code expired.');
      const challenge = base64Url(createHash('sha256').update(String(body.codeVerifier ?? ''), 'utf8').digest());
      if (challenge !== entry.challenge) return fail(res, 400, 'PKCE_VERIFICATION_FAILED', 'PKCE verification failed.');
      entry.used = true;
      const token = base64Url(randomBytes(32));
      state.sessions.add(token);
      send(res, 200, { desktop_session_token: token, ...newTicket(), user: state.user, ...sessionTimes() });
    },
    'GET /api/v1/desktop-auth/session': (req, res) => {
      const token = bearer(req);
      const known = token !== null && state.sessions.has(token);
      send(res, 200, { authenticated: known, user: known ? state.user : null, ...sessionTimes() });
    },
    'DELETE /api/v1/desktop-auth/session': (req, res) => {
      const token = authorized(req, res);
      if (!token) return;
      state.sessions.delete(token);
      send(res, 200, { ok: true });
    },
    'POST /api/v1/desktop-auth/web-login-ticket': (req, res) => {
      if (authorized(req, res)) send(res, 200, newTicket());
    },
    'GET /api/v1/account/me': (req, res) => {
      if (authorized(req, res)) send(res, 200, { user: state.user, security: state.security });
    },
    'PATCH /api/v1/account/profile': (req, res, body) => {
      if (!authorized(req, res)) return;
      if (!body || typeof body.name !== 'string' || !body.name.trim()) return fail(res, 422, 'invalid_input', 'Name is required.');
      state.user = { ...state.user, name: body.name };
      send(res, 200, { user: state.user });
    },
    'POST /api/v1/account/password': (req, res, body) => {
      if (!authorized(req, res)) return;
      if (body?.currentPassword !== state.password) return fail(res, 400, 'invalid_current_password', 'Wrong password.');
      state.password = body.newPassword;
      send(res, 200, { ok: true });
    },
    'POST /api/v1/account/email-verification': (req, res) => {
      if (!authorized(req, res)) return;
      const resendAfter = iso(Date.now() + 60_000);
      state.security = { ...state.security, emailVerificationResend: { available: false, resendAfter } };
      send(res, 200, { ok: true, resendAfter });
    },
    'POST /api/v1/account/delete-verification': (req, res) => {
      if (!authorized(req, res)) return;
      state.deletionCode = String(100000 + (randomBytes(3).readUIntBE(0, 3) % 900000));
      send(res, 200, { ok: true, resendAfter: iso(Date.now() + 60_000), expiresAt: iso(Date.now() + 600_000) });
    },
    'DELETE /api/v1/account/me': (req, res, body) => {
      if (!authorized(req, res)) return;
      if (!state.deletionCode || body?.verificationCode !== state.deletionCode) return fail(res, 400, 'invalid_code', 'Wrong code.');
      state.deleted = true;
      state.sessions.clear();
      send(res, 200, { ok: true });
    },
  };

  const api = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const key = `${req.method} ${url.pathname}`;
    const body = await readJson(req);
    state.requests.push({ method: req.method, path: url.pathname, authorization: req.headers.authorization ?? null, body });
    const override = state.overrides.get(key);
    if (override && override(req, res, body)) return;
    const route = routes[key];
    if (!route) return fail(res, 404, 'NOT_FOUND', 'No such route.');
    if (body === null) return fail(res, 400, 'BAD_REQUEST', 'Body is not JSON.');
    route(req, res, body);
  });

  // The website: the authorize page signs the visitor in at once and sends
  // the browser back to the desktop with a code (or an error when asked to).
  const website = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (url.pathname === '/account/desktop-auth/authorize') {
      const params = url.searchParams;
      const scheme = params.get('callback_scheme') || 'velnor';
      const callback = new URL(`${scheme}://auth/callback`);
      if (params.get('desktop') !== '1' || !params.get('state') || !/^[A-Za-z0-9_-]{43}$/.test(params.get('code_challenge') ?? '')) {
        res.writeHead(400, { 'content-type': 'text/plain' });
        return res.end('bad authorize request');
      }
      const code = base64Url(randomBytes(24));
      state.codes.set(code, { challenge: params.get('code_challenge'), used: false, expiresAt: Date.now() + 600_000 });
      callback.searchParams.set('code', code);
      callback.searchParams.set('state', params.get('state'));
      res.writeHead(302, { location: callback.toString(), 'content-type': 'text/html' });
      return res.end(`<a href="${callback}">Return to the desktop</a>`);
    }
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><title>${url.pathname}</title><p>${url.pathname}</p>`);
  });

  const apiPort = await listen(api, options.apiPort ?? 0);
  const websitePort = await listen(website, options.websitePort ?? 0);
  return {
    state,
    apiUrl: `http://127.0.0.1:${apiPort}`,
    websiteUrl: `http://127.0.0.1:${websitePort}`,
    /** What a browser that follows the authorize page ends at: the callback URL. */
    async authorize(authorizeUrl) {
      const response = await fetch(authorizeUrl, { redirect: 'manual' });
      return response.headers.get('location');
    },
    close: () => Promise.all([new Promise((r) => api.close(r)), new Promise((r) => website.close(r))]),
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const stub = await startAccountStub({ apiPort: Number(process.argv[2] ?? 8787), websitePort: Number(process.argv[3] ?? 4321) });
  process.stdout.write(`${JSON.stringify({ api: stub.apiUrl, website: stub.websiteUrl })}\n`);
}
