// Translation and language detection through Bing's public web endpoint (the
// one the Edge browser uses): a short-lived token first, then the request
// with it as a bearer token. No key of the user's.
import { readJson } from '../../shared/http';
import { baseUrl, setting, translationRequest, type CapabilityPayload } from '../../shared/payload';

const DEFAULT_AUTH = 'https://edge.microsoft.com/translate/auth';
const DEFAULT_SERVER = 'https://api-edge.cognitive.microsofttranslator.com';
// Tokens last ten minutes; one is fetched again a little before.
const TOKEN_LIFETIME_MS = 8 * 60_000;

let token: { authUrl: string; value: string; expiresAt: number } | null = null;

async function tokenFor(authUrl: string, fresh: boolean): Promise<string> {
  if (!fresh && token && token.authUrl === authUrl && token.expiresAt > Date.now()) return token.value;
  token = null;
  const response = await fetch(authUrl);
  const value = (await response.text()).trim();
  if (!response.ok || !value || /\s/.test(value)) throw new Error(`Bing Translator refused a session (HTTP ${response.status})`);
  token = { authUrl, value, expiresAt: Date.now() + TOKEN_LIFETIME_MS };
  return value;
}

async function call(payload: CapabilityPayload, path: string, text: string): Promise<unknown> {
  const authUrl = setting(payload, 'authUrl') || DEFAULT_AUTH;
  const url = `${baseUrl(setting(payload, 'serverUrl') || DEFAULT_SERVER)}${path}`;
  const send = async (fresh: boolean) =>
    fetch(url, {
      method: 'POST',
      headers: { Authorization: `Bearer ${await tokenFor(authUrl, fresh)}`, 'Content-Type': 'application/json' },
      body: JSON.stringify([{ Text: text }]),
    });
  let response = await send(false);
  // An expired session is renewed once.
  if (response.status === 401) response = await send(true);
  const answer = await readJson(response, 'Bing Translator');
  const error = (answer as { error?: { message?: unknown } } | null)?.error;
  if (!response.ok || error) {
    throw new Error(typeof error?.message === 'string' && error.message ? error.message : `Bing Translator answered HTTP ${response.status}`);
  }
  if (!Array.isArray(answer) || !answer[0] || typeof answer[0] !== 'object') throw new Error('Bing Translator answered without a result');
  return answer[0];
}

async function translate(payload: CapabilityPayload) {
  const request = translationRequest(payload);
  if (!request.text.trim()) return { type: 'text', value: '' };
  if (!request.targetLang) throw new Error('Choose the target language');
  const from = request.sourceLang === 'auto' ? '' : `&from=${encodeURIComponent(request.sourceLang)}`;
  const answer = (await call(payload, `/translate?api-version=3.0&to=${encodeURIComponent(request.targetLang)}${from}`, request.text)) as {
    translations?: Array<{ text?: unknown }>;
    detectedLanguage?: { language?: string };
  };
  const translated = answer.translations?.[0]?.text;
  if (typeof translated !== 'string') throw new Error('Bing Translator answered without a result');
  const detected = answer.detectedLanguage?.language;
  return { type: 'text', value: translated, ...(detected ? { metadata: { detectedLanguage: detected } } : {}) };
}

async function detect(payload: CapabilityPayload) {
  const text = translationRequest(payload).text;
  if (!text.trim()) throw new Error('There is no text to detect the language of');
  const answer = (await call(payload, '/detect?api-version=3.0', text)) as { language?: unknown; score?: unknown };
  if (typeof answer.language !== 'string' || !answer.language) throw new Error('Bing Translator could not tell the language');
  const confidence = typeof answer.score === 'number' ? Math.min(1, Math.max(0, answer.score)) : 1;
  return { type: 'language-detection', value: { language: answer.language, confidence } };
}

function run(payload: CapabilityPayload & { capabilityId?: string }) {
  return payload.capabilityId === 'detect' ? detect(payload) : translate(payload);
}

velnor.on('capability.run', run);
velnor.on('capability.stream', run);
