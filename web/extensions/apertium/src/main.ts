// Offline translation through an Apertium APy server on this machine.
import { baseUrl, setting, translationRequest, type CapabilityPayload, type TranslationRequest } from '../../shared/payload';
import { askOwnServer, readJson } from '../../shared/http';
import { autoCandidates, bestFitting, carriesNoMarks, findPair, fromApertium, languageName, sampleOf, unknownShare, type ApertiumPair, type PairCandidate } from './languages';

const DEFAULT_SERVER = 'http://127.0.0.1:2737';

interface ApyAnswer {
  responseData?: unknown;
  explanation?: string;
  message?: string;
}

function serverOf(payload: CapabilityPayload): string {
  return baseUrl(setting(payload, 'serverUrl') || DEFAULT_SERVER);
}

async function apy(payload: CapabilityPayload, path: string): Promise<unknown> {
  const server = serverOf(payload);
  const response = await askOwnServer(
    () => fetch(`${server}${path}`),
    () => `Apertium server at ${server} is not reachable: install and start apertium-apy`,
  );
  const answer = (await readJson(response, 'Apertium server')) as ApyAnswer;
  if (!response.ok || answer.responseData === undefined) {
    throw new Error(answer.explanation || answer.message || `Apertium server answered HTTP ${response.status}`);
  }
  return answer.responseData;
}

async function listPairs(payload: CapabilityPayload): Promise<ApertiumPair[]> {
  const data = await apy(payload, '/listPairs');
  return Array.isArray(data) ? (data as ApertiumPair[]) : [];
}

// The server's pairs, kept between calls: asking for them before each sentence
// would double the requests. A pair not in the list asks the server again, so
// a pair installed meanwhile is found.
let knownPairs: { server: string; pairs: ApertiumPair[] } | null = null;

async function pairsWhere<T>(payload: CapabilityPayload, pick: (pairs: readonly ApertiumPair[]) => T | null): Promise<T | null> {
  const server = serverOf(payload);
  if (knownPairs?.server === server) {
    const found = pick(knownPairs.pairs);
    if (found) return found;
  }
  knownPairs = { server, pairs: await listPairs(payload) };
  return pick(knownPairs.pairs);
}

/** The translation through one pair; `markUnknown` has APy mark the words the pair does not know. */
async function translateThrough(payload: CapabilityPayload, langpair: string, text: string, markUnknown: boolean): Promise<string> {
  const query = `langpair=${encodeURIComponent(langpair)}&q=${encodeURIComponent(text)}&markUnknown=${markUnknown ? 'yes' : 'no'}`;
  const data = (await apy(payload, `/translate?${query}`)) as { translatedText?: unknown };
  if (typeof data.translatedText !== 'string') throw new Error('Apertium server answered without a translation');
  return data.translatedText;
}

const langpairOf = (pair: ApertiumPair) => `${pair.sourceLanguage}|${pair.targetLanguage}`;

/**
 * APy cannot tell a text's language (its language identification answers
 * nothing on Debian's build), but each pair reports the words it does not
 * know: the text goes through the pair that knows the most of it, into the
 * target, or into the alternate target when it already reads as the target.
 */
async function translateUnknownLanguage(payload: CapabilityPayload, request: TranslationRequest, alternate: string) {
  const candidates = (await pairsWhere(payload, (pairs) => {
    const found = autoCandidates(pairs, request.targetLang, alternate);
    return found.length ? found : null;
  })) ?? ([] as PairCandidate[]);
  const sample = sampleOf(request.text);
  const scored = await Promise.all(
    candidates.map(async (candidate) => {
      const marked = await translateThrough(payload, langpairOf(candidate.pair), sample, true);
      return { ...candidate, marked, share: unknownShare(marked) };
    }),
  );
  const best = bestFitting(scored);
  if (!best) throw new Error(`No installed Apertium pair translates this text into ${languageName(request.targetLang)}`);
  // A whole text the pair knows every word of needs no second request.
  const done = sample === request.text && carriesNoMarks(best.marked);
  return {
    type: 'text',
    value: done ? best.marked : await translateThrough(payload, langpairOf(best.pair), request.text, false),
    metadata: { detectedLanguage: fromApertium(best.pair.sourceLanguage), targetLanguage: best.into },
  };
}

function alternateTargetOf(payload: CapabilityPayload): string {
  const input = payload.input as { translation?: { alternateTargetLang?: unknown } } | null;
  const value = input && typeof input === 'object' ? input.translation?.alternateTargetLang : undefined;
  return typeof value === 'string' ? value.trim() : '';
}

async function translate(payload: CapabilityPayload) {
  const request = translationRequest(payload);
  if (!request.text.trim()) return { type: 'text', value: '' };
  if (request.sourceLang === 'auto') return translateUnknownLanguage(payload, request, alternateTargetOf(payload));
  const pair = await pairsWhere(payload, (pairs) => findPair(pairs, request.sourceLang, request.targetLang));
  // Without a matching pair the server itself says what is missing.
  const langpair = pair ? langpairOf(pair) : `${request.sourceLang}|${request.targetLang}`;
  return { type: 'text', value: await translateThrough(payload, langpair, request.text, false) };
}

velnor.on('capability.run', translate);
velnor.on('capability.stream', translate);
velnor.on('capability.languages', async (payload: CapabilityPayload) =>
  (await listPairs(payload)).map((p) => ({ source: fromApertium(p.sourceLanguage), target: fromApertium(p.targetLanguage) })),
);
