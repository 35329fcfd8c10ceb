// Eudic: adds words to the user's Eudic word book through its open API (the
// token in the Authorization header), and opens a word in the Eudic app
// through its eudic:// link.
import { readFailureJson } from '../../shared/http';
import { baseUrl, setting, translationRequest, type CapabilityPayload } from '../../shared/payload';
import { wordEntry } from '../../shared/wordbook';

const DEFAULT_SERVER = 'https://api.frdic.com';

async function addWord(payload: CapabilityPayload) {
  const token = setting(payload, 'token');
  if (!token) throw new Error('Set the Eudic token first');
  const entry = wordEntry(payload);
  const response = await fetch(`${baseUrl(setting(payload, 'serverUrl') || DEFAULT_SERVER)}/api/open/v1/studylist/words`, {
    method: 'POST',
    headers: { Authorization: token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ id: setting(payload, 'categoryId') || '0', language: setting(payload, 'language') || 'en', words: [entry.word] }),
  });
  if (!response.ok) {
    if (response.status === 401) throw new Error('Eudic did not accept the token; check it in your Eudic account');
    const message = (await readFailureJson(response) as { message?: unknown } | null)?.message;
    throw new Error(typeof message === 'string' && message ? `Eudic: ${message}` : `Eudic answered HTTP ${response.status}`);
  }
  await response.text();
  return { type: 'json', value: { word: entry.word } };
}

async function openInApp(payload: CapabilityPayload) {
  const word = translationRequest(payload).text.trim();
  if (!word) throw new Error('There is no word to open');
  const url = `eudic://dict/${encodeURIComponent(word)}`;
  await velnor.rpc('openURL', { url });
  return { type: 'json', value: { opened: url } };
}

function run(payload: CapabilityPayload & { capabilityId?: string }) {
  return payload.capabilityId === 'open' ? openInApp(payload) : addWord(payload);
}

velnor.on('capability.run', run);
velnor.on('capability.stream', run);
