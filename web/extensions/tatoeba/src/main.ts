// Example sentences holding the selected words, with their translations into
// the target language, from Tatoeba's collection.
import { readJson } from '../../shared/http';
import { dictionaryResult } from '../../shared/items';
import { baseUrl, setting, translationRequest, type CapabilityPayload } from '../../shared/payload';

const DEFAULT_SERVER = 'https://tatoeba.org';
const MAX_SENTENCES = 8;

// Tatoeba names languages by ISO 639-3 codes.
const ISO3: Record<string, string> = {
  ar: 'ara', cs: 'ces', da: 'dan', de: 'deu', el: 'ell', en: 'eng', eo: 'epo', es: 'spa', fi: 'fin', fr: 'fra', he: 'heb',
  hi: 'hin', hu: 'hun', id: 'ind', it: 'ita', ja: 'jpn', ko: 'kor', nl: 'nld', pl: 'pol', pt: 'por', ro: 'ron', ru: 'rus',
  sv: 'swe', th: 'tha', tr: 'tur', uk: 'ukr', vi: 'vie', zh: 'cmn', ca: 'cat', bg: 'bul', lt: 'lit', fa: 'pes',
};

function iso3(code: string): string {
  const base = code.split('-')[0].toLowerCase();
  const found = ISO3[base];
  if (!found) throw new Error(`Tatoeba does not know the language ${code}`);
  return found;
}

interface Sentence {
  text?: unknown;
  lang?: unknown;
  translations?: unknown;
}

/** Direct translations first, then those through another sentence. */
function translationsOf(sentence: Sentence, lang: string): string[] {
  const groups = Array.isArray(sentence.translations) ? sentence.translations : [];
  return groups
    .flatMap((group) => (Array.isArray(group) ? group : []))
    .filter((t: Sentence) => t && t.lang === lang && typeof t.text === 'string')
    .map((t: Sentence) => t.text as string);
}

async function examples(payload: CapabilityPayload) {
  const request = translationRequest(payload);
  const query = request.text.trim();
  if (!query) throw new Error('There are no words to find examples of');
  if (request.sourceLang === 'auto') throw new Error('Tatoeba needs the source language: choose it');
  if (!request.targetLang) throw new Error('Choose the target language');
  const from = iso3(request.sourceLang);
  const to = iso3(request.targetLang);
  const url = `${baseUrl(setting(payload, 'serverUrl') || DEFAULT_SERVER)}/en/api_v0/search?from=${from}&to=${to}&orphans=no&unapproved=no&sort=relevance&query=${encodeURIComponent(`="${query.replace(/"/g, '')}"`)}`;
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Tatoeba answered HTTP ${response.status}`);
  const answer = (await readJson(response, 'Tatoeba')) as { results?: unknown };
  if (!Array.isArray(answer?.results)) throw new Error('Tatoeba answered without sentences');
  const items = (answer.results as Sentence[])
    .filter((s) => typeof s?.text === 'string')
    .map((s) => {
      const [translation] = translationsOf(s, to);
      return { text: s.text as string, ...(translation ? { translation } : {}) };
    })
    .slice(0, MAX_SENTENCES);
  return dictionaryResult([{ type: 'sentences', items }], `Tatoeba has no example sentences for “${query}”`);
}

velnor.on('capability.run', examples);
velnor.on('capability.stream', examples);
