// Translation and language detection through Google's public web endpoint (no
// key). A single word comes with its dictionary entries.
import { readJson } from '../../shared/http';
import { dictionaryResult, type Definition } from '../../shared/items';
import { fromService, toService } from '../../shared/languages';
import { baseUrl, setting, translationRequest, type CapabilityPayload } from '../../shared/payload';

const DEFAULT_SERVER = 'https://translate.googleapis.com';
const CODES: Record<string, string> = { 'zh-Hans': 'zh-CN', 'zh-Hant': 'zh-TW', he: 'iw', jv: 'jw' };

interface GoogleAnswer {
  sentences?: Array<{ trans?: string; orig?: string; translit?: string; src_translit?: string }>;
  dict?: Array<{ pos?: string; terms?: string[]; entry?: Array<{ word?: string; reverse_translation?: string[] }> }>;
  src?: string;
  confidence?: number;
  ld_result?: { srclangs?: string[]; srclangs_confidences?: number[] };
}

async function ask(payload: CapabilityPayload, text: string, source: string, target: string, parts: string[]): Promise<GoogleAnswer> {
  const query = [
    'client=gtx',
    `sl=${encodeURIComponent(source === 'auto' ? 'auto' : toService(source, CODES))}`,
    `tl=${encodeURIComponent(toService(target, CODES))}`,
    ...parts.map((part) => `dt=${part}`),
    'dj=1',
    `q=${encodeURIComponent(text)}`,
  ].join('&');
  const response = await fetch(`${baseUrl(setting(payload, 'serverUrl') || DEFAULT_SERVER)}/translate_a/single?${query}`);
  if (response.status === 429) throw new Error('Google Translate is limiting requests from this computer; try again later');
  if (!response.ok) throw new Error(`Google Translate answered HTTP ${response.status}`);
  const answer = await readJson(response, 'Google Translate');
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) throw new Error('Google Translate answered without a translation');
  return answer as GoogleAnswer;
}

function definitionsOf(answer: GoogleAnswer): Definition[] {
  return (answer.dict ?? []).flatMap((group) => {
    const meanings = (group.entry ?? [])
      .filter((e) => typeof e.word === 'string' && e.word)
      .map((e) => (e.reverse_translation?.length ? `${e.word} (${e.reverse_translation.join(', ')})` : e.word!));
    const terms = meanings.length ? meanings : (group.terms ?? []).filter((t) => typeof t === 'string' && t);
    return terms.length ? [{ pos: group.pos ?? '', meanings: terms }] : [];
  });
}

async function translate(payload: CapabilityPayload) {
  const request = translationRequest(payload);
  if (!request.text.trim()) return { type: 'text', value: '' };
  if (!request.targetLang) throw new Error('Choose the target language');
  const answer = await ask(payload, request.text, request.sourceLang, request.targetLang, ['t', 'bd', 'rm']);
  const sentences = answer.sentences ?? [];
  if (!sentences.some((s) => typeof s.trans === 'string')) throw new Error('Google Translate answered without a translation');
  const translation = sentences.map((s) => s.trans ?? '').join('');
  const metadata = answer.src ? { metadata: { detectedLanguage: fromService(answer.src, CODES) } } : {};
  const definitions = definitionsOf(answer);
  if (definitions.length === 0) return { type: 'text', value: translation, ...metadata };
  const reading = sentences.map((s) => s.src_translit ?? '').join('');
  return {
    ...dictionaryResult(
      [
        { type: 'text', text: translation },
        reading ? { type: 'phonetics', items: [{ text: reading }] } : null,
        { type: 'definitions', items: definitions },
      ],
      'Google Translate answered without a translation',
    ),
    ...metadata,
  };
}

async function detect(payload: CapabilityPayload) {
  const text = translationRequest(payload).text;
  if (!text.trim()) throw new Error('There is no text to detect the language of');
  const answer = await ask(payload, text, 'auto', 'en', ['t']);
  if (typeof answer.src !== 'string' || !answer.src) throw new Error('Google Translate could not tell the language');
  const rated = answer.ld_result?.srclangs_confidences?.[0] ?? answer.confidence;
  const confidence = typeof rated === 'number' ? Math.min(1, Math.max(0, rated)) : 1;
  return { type: 'language-detection', value: { language: fromService(answer.src, CODES), confidence } };
}

function run(payload: CapabilityPayload & { capabilityId?: string }) {
  return payload.capabilityId === 'detect' ? detect(payload) : translate(payload);
}

velnor.on('capability.run', run);
velnor.on('capability.stream', run);
