// Translation and language detection through a LibreTranslate-compatible
// server. The optional key travels in the JSON body, never in the address.
import { askOwnServer, readJson } from '../../shared/http';
import { baseUrl, setting, translationRequest, type CapabilityPayload } from '../../shared/payload';

async function call(payload: CapabilityPayload, path: string, body?: Record<string, unknown>): Promise<unknown> {
  const server = setting(payload, 'serverUrl');
  if (!server) throw new Error('Set the LibreTranslate server address first');
  const key = setting(payload, 'apiKey');
  const address = baseUrl(server);
  const init = body
    ? { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(key ? { ...body, api_key: key } : body) }
    : undefined;
  const response = await askOwnServer(
    () => fetch(`${address}${path}`, init),
    () => `LibreTranslate server at ${address} is not reachable: start it or check the address`,
  );
  const answer = await readJson(response, 'LibreTranslate');
  const error = (answer as { error?: unknown } | null)?.error;
  if (!response.ok || error) throw new Error(typeof error === 'string' && error ? error : `LibreTranslate answered HTTP ${response.status}`);
  return answer;
}

async function translate(payload: CapabilityPayload) {
  const request = translationRequest(payload);
  if (!request.text.trim()) return { type: 'text', value: '' };
  const answer = (await call(payload, '/translate', { q: request.text, source: request.sourceLang, target: request.targetLang, format: 'text' })) as {
    translatedText?: unknown;
    detectedLanguage?: { language?: string; confidence?: number };
  };
  if (typeof answer.translatedText !== 'string') throw new Error('LibreTranslate answered without a translation');
  const detected = answer.detectedLanguage?.language;
  return { type: 'text', value: answer.translatedText, ...(detected ? { metadata: { detectedLanguage: detected } } : {}) };
}

async function detect(payload: CapabilityPayload) {
  const answer = await call(payload, '/detect', { q: translationRequest(payload).text });
  const best = Array.isArray(answer) ? (answer[0] as { language?: unknown; confidence?: unknown } | undefined) : undefined;
  if (!best || typeof best.language !== 'string') throw new Error('LibreTranslate could not tell the language');
  // The server rates 0–100; the program reads 0–1.
  const confidence = typeof best.confidence === 'number' ? Math.min(1, Math.max(0, best.confidence / 100)) : 1;
  return { type: 'language-detection', value: { language: best.language, confidence } };
}

function run(payload: CapabilityPayload & { capabilityId?: string }) {
  return payload.capabilityId === 'detect' ? detect(payload) : translate(payload);
}

velnor.on('capability.run', run);
velnor.on('capability.stream', run);
velnor.on('capability.languages', async (payload: CapabilityPayload) => {
  const answer = await call(payload, '/languages');
  const languages = Array.isArray(answer) ? (answer as Array<{ code?: string; targets?: string[] }>) : [];
  return languages.flatMap((l) => (l.code ? (l.targets ?? []).filter((t) => t !== l.code).map((target) => ({ source: l.code!, target })) : []));
});
