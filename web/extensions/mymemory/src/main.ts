// Translation through the MyMemory API. It takes no key here: its key would
// have to travel in the address. An e-mail address raises the daily quota.
import { readJson } from '../../shared/http';
import { baseUrl, setting, translationRequest, type CapabilityPayload } from '../../shared/payload';

const DEFAULT_SERVER = 'https://api.mymemory.translated.net';

interface MyMemoryAnswer {
  responseData?: { translatedText?: unknown };
  responseStatus?: number | string;
  responseDetails?: unknown;
}

async function translate(payload: CapabilityPayload) {
  const request = translationRequest(payload);
  if (!request.text.trim()) return { type: 'text', value: '' };
  if (request.sourceLang === 'auto') throw new Error('MyMemory cannot detect the language: choose the source language');
  const email = setting(payload, 'email');
  const query =
    `q=${encodeURIComponent(request.text)}&langpair=${encodeURIComponent(`${request.sourceLang}|${request.targetLang}`)}` +
    (email ? `&de=${encodeURIComponent(email)}` : '');
  const response = await fetch(`${baseUrl(setting(payload, 'serverUrl') || DEFAULT_SERVER)}/get?${query}`);
  const answer = (await readJson(response, 'MyMemory')) as MyMemoryAnswer;
  // The service reports its own failures in the body, often with HTTP 200.
  const status = Number(answer.responseStatus ?? response.status);
  if (!response.ok || status !== 200) {
    const details = typeof answer.responseDetails === 'string' && answer.responseDetails ? answer.responseDetails : `MyMemory answered status ${status}`;
    throw new Error(details);
  }
  const translated = answer.responseData?.translatedText;
  if (typeof translated !== 'string') throw new Error('MyMemory answered without a translation');
  return { type: 'text', value: translated };
}

velnor.on('capability.run', translate);
velnor.on('capability.stream', translate);
