// English ↔ Chinese dictionary from Youdao's public web service:
// pronunciations with recordings, meanings, word forms and example sentences.
import { readJson } from '../../shared/http';
import { audioRef, dictionaryResult, type Definition, type Phonetic } from '../../shared/items';
import { baseUrl, setting, translationRequest, type CapabilityPayload } from '../../shared/payload';

const DEFAULT_SERVER = 'https://dict.youdao.com';
const DICTS = JSON.stringify({ count: 99, dicts: [['ec', 'ce', 'blng_sents_part']] });

type Texts = { l?: { i?: unknown } };
interface EcWord {
  usphone?: string;
  ukphone?: string;
  usspeech?: string;
  ukspeech?: string;
  trs?: Array<{ tr?: Texts[] }>;
  wfs?: Array<{ wf?: { name?: string; value?: string } }>;
}
interface CeWord {
  phone?: string;
  trs?: Array<{ tr?: Texts[] }>;
}
interface YoudaoAnswer {
  ec?: { word?: EcWord[] };
  ce?: { word?: CeWord[] };
  blng_sents_part?: { 'sentence-pair'?: Array<{ sentence?: string; 'sentence-translation'?: string }> };
}

/** The texts of a `{l: {i: …}}` node: strings, or objects with "#text". */
function textsOf(node: Texts | undefined): string[] {
  const value = node?.l?.i;
  const list = Array.isArray(value) ? value : [value];
  return list
    .map((v) => (typeof v === 'string' ? v : v && typeof v === 'object' ? (v as Record<string, unknown>)['#text'] : undefined))
    // Separators between linked words come as texts of their own.
    .filter((t): t is string => typeof t === 'string' && t.replace(/[\s;,；，]/g, '') !== '')
    .map((t) => t.trim());
}

/** "n. 房子；住宅" → part of speech "n.", meaning "房子；住宅". */
function definitionsOf(trs: Array<{ tr?: Texts[] }> | undefined): Definition[] {
  const lines = (trs ?? []).flatMap((t) => (t.tr ?? []).flatMap(textsOf));
  const byPos = new Map<string, string[]>();
  for (const line of lines) {
    const match = /^([a-z]+\.(?:\s*&\s*[a-z]+\.)?)\s*(.*)$/i.exec(line);
    const pos = match ? match[1] : '';
    const meaning = match ? match[2] : line;
    if (!meaning) continue;
    byPos.set(pos, [...(byPos.get(pos) ?? []), meaning]);
  }
  return [...byPos].map(([pos, meanings]) => ({ pos, meanings }));
}

function speech(server: string, param: string | undefined): ReturnType<typeof audioRef> {
  return param ? audioRef(`${server}/dictvoice?audio=${encodeURIComponent(param.split('&')[0])}&type=${/type=1/.test(param) ? 1 : 2}`, 'youdao') : undefined;
}

function phoneticsOf(server: string, word: EcWord | undefined, ce: CeWord | undefined): Phonetic[] {
  const out: Phonetic[] = [];
  if (word?.ukphone) out.push({ text: `/${word.ukphone}/`, region: 'uk', ...withAudio(speech(server, word.ukspeech)) });
  if (word?.usphone) out.push({ text: `/${word.usphone}/`, region: 'us', ...withAudio(speech(server, word.usspeech)) });
  if (ce?.phone) out.push({ text: ce.phone });
  return out;
}

function withAudio(audio: ReturnType<typeof audioRef>) {
  return audio ? { audio } : {};
}

function isChinese(text: string): boolean {
  return /\p{Script=Han}/u.test(text);
}

async function lookUp(payload: CapabilityPayload) {
  const request = translationRequest(payload);
  const word = request.text.trim();
  if (!word) throw new Error('There is no word to look up');
  const source = request.sourceLang === 'auto' ? (isChinese(word) ? 'zh' : 'en') : request.sourceLang.split('-')[0];
  if (source !== 'en' && source !== 'zh') throw new Error('The Youdao dictionary looks up English and Chinese words only');
  const server = baseUrl(setting(payload, 'serverUrl') || DEFAULT_SERVER);
  const response = await fetch(`${server}/jsonapi?jsonversion=2&client=mobile&q=${encodeURIComponent(word)}&dicts=${encodeURIComponent(DICTS)}`);
  if (!response.ok) throw new Error(`Youdao answered HTTP ${response.status}`);
  const answer = (await readJson(response, 'Youdao')) as YoudaoAnswer;
  const ec = source === 'en' ? answer?.ec?.word?.[0] : undefined;
  const ce = source === 'zh' ? answer?.ce?.word?.[0] : undefined;
  const forms = (ec?.wfs ?? []).map((w) => w.wf).filter((wf): wf is { name: string; value: string } => !!wf?.name && !!wf.value);
  const sentences = (answer?.blng_sents_part?.['sentence-pair'] ?? [])
    .filter((p) => typeof p.sentence === 'string')
    .slice(0, 5)
    .map((p) => ({ text: p.sentence!, ...(p['sentence-translation'] ? { translation: p['sentence-translation'] } : {}) }));
  return dictionaryResult(
    [
      { type: 'phonetics', items: phoneticsOf(server, ec, ce) },
      { type: 'definitions', items: definitionsOf((ec ?? ce)?.trs) },
      { type: 'word-forms', items: forms },
      { type: 'sentences', items: sentences },
    ],
    `Youdao has no entry for “${word}”`,
  );
}

velnor.on('capability.run', lookUp);
velnor.on('capability.stream', lookUp);
