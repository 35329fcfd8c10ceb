// English words looked up in the Free Dictionary API: pronunciations with
// their recordings, meanings by part of speech with examples, synonyms.
import { readJson } from '../../shared/http';
import { audioRef, dictionaryResult, type Definition, type Phonetic } from '../../shared/items';
import { baseUrl, setting, translationRequest, type CapabilityPayload } from '../../shared/payload';

const DEFAULT_SERVER = 'https://api.dictionaryapi.dev';

interface Entry {
  word?: string;
  phonetic?: string;
  phonetics?: Array<{ text?: string; audio?: string }>;
  meanings?: Array<{
    partOfSpeech?: string;
    definitions?: Array<{ definition?: string; example?: string; synonyms?: string[]; antonyms?: string[] }>;
    synonyms?: string[];
    antonyms?: string[];
  }>;
}

/** "hello-uk.mp3" → "uk": the recordings are named by accent. */
function regionOf(audio: string | undefined): string | undefined {
  return /-(us|uk|gb|au|ca)\.mp3$/i.exec(audio ?? '')?.[1]?.toLowerCase().replace('gb', 'uk');
}

function phoneticsOf(entries: Entry[]): Phonetic[] {
  const seen = new Set<string>();
  const out: Phonetic[] = [];
  for (const entry of entries) {
    for (const p of entry.phonetics ?? []) {
      const text = (p.text ?? '').trim();
      const audio = audioRef(p.audio || undefined, 'free-dictionary');
      if ((!text && !audio) || seen.has(`${text}|${audio?.url ?? ''}`)) continue;
      seen.add(`${text}|${audio?.url ?? ''}`);
      const region = regionOf(p.audio);
      out.push({ text, ...(region ? { region } : {}), ...(audio ? { audio } : {}) });
    }
    if (out.length === 0 && entry.phonetic) out.push({ text: entry.phonetic });
  }
  return out;
}

function definitionsOf(entries: Entry[]): Definition[] {
  return entries.flatMap((entry) =>
    (entry.meanings ?? []).flatMap((meaning) => {
      const definitions = (meaning.definitions ?? []).filter((d) => typeof d.definition === 'string' && d.definition.trim());
      if (definitions.length === 0) return [];
      const examples = definitions.filter((d) => typeof d.example === 'string' && d.example.trim()).map((d) => ({ text: d.example! }));
      return [{ pos: meaning.partOfSpeech ?? '', meanings: definitions.map((d) => d.definition!.trim()), ...(examples.length ? { examples } : {}) }];
    }),
  );
}

function wordsOf(entries: Entry[], key: 'synonyms' | 'antonyms'): string[] {
  const words = entries.flatMap((e) => (e.meanings ?? []).flatMap((m) => [...(m[key] ?? []), ...(m.definitions ?? []).flatMap((d) => d[key] ?? [])]));
  return [...new Set(words.filter((w) => typeof w === 'string' && w))];
}

async function lookUp(payload: CapabilityPayload) {
  const request = translationRequest(payload);
  const word = request.text.trim();
  if (!word) throw new Error('There is no word to look up');
  if (request.sourceLang !== 'auto' && !/^en\b/.test(request.sourceLang)) throw new Error('Free Dictionary knows English words only');
  const response = await fetch(`${baseUrl(setting(payload, 'serverUrl') || DEFAULT_SERVER)}/api/v2/entries/en/${encodeURIComponent(word.toLowerCase())}`);
  const answer = await readJson(response, 'Free Dictionary');
  if (response.status === 404) throw new Error(`Free Dictionary has no entry for “${word}”`);
  if (!response.ok || !Array.isArray(answer)) {
    const message = (answer as { message?: unknown } | null)?.message;
    throw new Error(typeof message === 'string' && message ? message : `Free Dictionary answered HTTP ${response.status}`);
  }
  const entries = answer as Entry[];
  const synonyms = wordsOf(entries, 'synonyms');
  const antonyms = wordsOf(entries, 'antonyms');
  return dictionaryResult(
    [
      { type: 'phonetics', items: phoneticsOf(entries) },
      { type: 'definitions', items: definitionsOf(entries) },
      {
        type: 'related-words',
        groups: [
          ...(synonyms.length ? [{ name: 'synonyms', words: synonyms }] : []),
          ...(antonyms.length ? [{ name: 'antonyms', words: antonyms }] : []),
        ],
      },
    ],
    `Free Dictionary has no entry for “${word}”`,
  );
}

velnor.on('capability.run', lookUp);
velnor.on('capability.stream', lookUp);
