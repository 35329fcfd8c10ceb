// Offline translation through an Apertium APy server on this machine.
import { baseUrl, setting, translationRequest, type CapabilityPayload } from '../../shared/payload';
import { readJson } from '../../shared/http';
import { findPair, fromApertium, pairReaching, type ApertiumPair } from './languages';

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
  const response = await fetch(`${server}${path}`);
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

async function pairFor(payload: CapabilityPayload, source: string, target: string): Promise<ApertiumPair | null> {
  const server = serverOf(payload);
  const pick = (pairs: readonly ApertiumPair[]) => (source === 'auto' ? pairReaching(pairs, target) : findPair(pairs, source, target));
  if (knownPairs?.server === server) {
    const pair = pick(knownPairs.pairs);
    if (pair) return pair;
  }
  knownPairs = { server, pairs: await listPairs(payload) };
  return pick(knownPairs.pairs);
}

async function translate(payload: CapabilityPayload) {
  const request = translationRequest(payload);
  if (!request.text.trim()) return { type: 'text', value: '' };
  const pair = await pairFor(payload, request.sourceLang, request.targetLang);
  // An unknown language is translated only through the one pair reaching the target.
  if (!pair && request.sourceLang === 'auto') throw new Error('Apertium cannot detect the language: choose the source language');
  // Without a matching pair the server itself says what is missing.
  const langpair = pair ? `${pair.sourceLanguage}|${pair.targetLanguage}` : `${request.sourceLang}|${request.targetLang}`;
  const data = (await apy(payload, `/translate?langpair=${encodeURIComponent(langpair)}&q=${encodeURIComponent(request.text)}&markUnknown=no`)) as {
    translatedText?: unknown;
  };
  if (typeof data.translatedText !== 'string') throw new Error('Apertium server answered without a translation');
  return { type: 'text', value: data.translatedText };
}

velnor.on('capability.run', translate);
velnor.on('capability.stream', translate);
velnor.on('capability.languages', async (payload: CapabilityPayload) =>
  (await listPairs(payload)).map((p) => ({ source: fromApertium(p.sourceLanguage), target: fromApertium(p.targetLanguage) })),
);
