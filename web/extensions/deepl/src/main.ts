// Translation through the DeepL API with the user's key, sent in the
// Authorization header. Free keys (ending in ":fx") go to the free server.
import { readFailureJson, readJson } from '../../shared/http';
import { baseUrl, setting, translationRequest, type CapabilityPayload } from '../../shared/payload';

const FREE_SERVER = 'https://api-free.deepl.com';
const PRO_SERVER = 'https://api.deepl.com';
// Targets DeepL wants with a variant.
const TARGETS: Record<string, string> = { en: 'EN-US', pt: 'PT-BR', 'zh-Hans': 'ZH-HANS', 'zh-Hant': 'ZH-HANT' };

function sourceCode(code: string): string {
  return code.split('-')[0].toUpperCase();
}

function targetCode(code: string): string {
  return TARGETS[code] ?? code.toUpperCase();
}

/** DeepL names the language it found in upper case ("EN"); the program writes "en". */
function programCode(code: string): string {
  return code === 'ZH' ? 'zh-Hans' : code.toLowerCase();
}

function failure(status: number, answer: unknown): Error {
  const message = (answer as { message?: unknown } | null)?.message;
  if (status === 403) return new Error('DeepL refused the key: check the API key');
  if (status === 456) return new Error('The DeepL quota of this key is used up for this billing period');
  if (status === 429) return new Error('DeepL is receiving too many requests; try again later');
  return new Error(typeof message === 'string' && message ? message : `DeepL answered HTTP ${status}`);
}

async function translate(payload: CapabilityPayload) {
  const request = translationRequest(payload);
  if (!request.text.trim()) return { type: 'text', value: '' };
  const key = setting(payload, 'apiKey');
  if (!key) throw new Error('Set the DeepL API key first');
  if (!request.targetLang) throw new Error('Choose the target language');
  const server = setting(payload, 'serverUrl') || (key.endsWith(':fx') ? FREE_SERVER : PRO_SERVER);
  const body: Record<string, unknown> = { text: [request.text], target_lang: targetCode(request.targetLang) };
  if (request.sourceLang !== 'auto') body.source_lang = sourceCode(request.sourceLang);
  const response = await fetch(`${baseUrl(server)}/v2/translate`, {
    method: 'POST',
    headers: { Authorization: `DeepL-Auth-Key ${key}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw failure(response.status, await readFailureJson(response));
  const answer = await readJson(response, 'DeepL');
  const first = (answer as { translations?: Array<{ text?: unknown; detected_source_language?: unknown }> }).translations?.[0];
  if (typeof first?.text !== 'string') throw new Error('DeepL answered without a translation');
  const detected = typeof first.detected_source_language === 'string' ? programCode(first.detected_source_language) : '';
  return { type: 'text', value: first.text, ...(detected ? { metadata: { detectedLanguage: detected } } : {}) };
}

velnor.on('capability.run', translate);
velnor.on('capability.stream', translate);
