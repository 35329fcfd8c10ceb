// Text recognition through the OCR.space API with the user's key (sent in the
// "apikey" header): the text with a box for each word.
import { askOwnServer, failureReason, readFailureJson, readJson } from '../../shared/http';
import { imageRequest } from '../../shared/image';
import { baseUrl, setting, type CapabilityPayload } from '../../shared/payload';

const DEFAULT_SERVER = 'https://api.ocr.space';
// OCR.space's language codes; engine 2 also tells the language by itself.
const LANGUAGES: Record<string, string> = {
  ar: 'ara', bg: 'bul', cs: 'cze', da: 'dan', de: 'ger', el: 'gre', en: 'eng', es: 'spa', fi: 'fin', fr: 'fre', hr: 'hrv',
  hu: 'hun', it: 'ita', ja: 'jpn', ko: 'kor', nl: 'dut', pl: 'pol', pt: 'por', ru: 'rus', sl: 'slv', sv: 'swe', tr: 'tur',
  'zh-Hans': 'chs', 'zh-Hant': 'cht',
};

interface Word {
  WordText?: unknown;
  Left?: unknown;
  Top?: unknown;
  Width?: unknown;
  Height?: unknown;
}
interface OcrSpaceAnswer {
  ParsedResults?: Array<{ ParsedText?: unknown; ErrorMessage?: unknown; TextOverlay?: { Lines?: Array<{ Words?: Word[] }> } }>;
  IsErroredOnProcessing?: boolean;
  ErrorMessage?: unknown;
}

function errorText(value: unknown): string {
  const list = Array.isArray(value) ? value : [value];
  return list.filter((v) => typeof v === 'string' && v).join(' ');
}

function blocksOf(answer: OcrSpaceAnswer) {
  const words = (answer.ParsedResults ?? []).flatMap((r) => (r.TextOverlay?.Lines ?? []).flatMap((line) => line.Words ?? []));
  return words
    .filter((w) => typeof w.WordText === 'string' && [w.Left, w.Top, w.Width, w.Height].every((n) => typeof n === 'number'))
    .map((w) => ({ text: w.WordText as string, bounds: { x: w.Left as number, y: w.Top as number, width: w.Width as number, height: w.Height as number } }));
}

async function recognize(payload: CapabilityPayload) {
  const key = setting(payload, 'apiKey');
  if (!key) throw new Error('Set the OCR.space API key first');
  const image = imageRequest(payload);
  const language = image.lang === 'auto' ? 'auto' : LANGUAGES[image.lang] ?? LANGUAGES[image.lang.split('-')[0]];
  if (!language) throw new Error(`OCR.space cannot read the language ${image.lang}`);
  const server = baseUrl(setting(payload, 'serverUrl') || DEFAULT_SERVER);
  const upload = () => fetch(`${server}/parse/image`, {
    method: 'POST',
    headers: { apikey: key },
    body: velnor.body.form([
      { fieldType: 'text', name: 'language', value: language },
      { fieldType: 'text', name: 'isOverlayRequired', value: 'true' },
      { fieldType: 'text', name: 'OCREngine', value: '2' },
      // As the page handed it in: making numbers of 1.5 MB byte by byte in here is slow.
      { fieldType: 'blob', name: 'file', bytes: image.binary ?? image.bytes, type: image.mimeType, filename: 'capture.png' },
    ]),
  });
  // Offline or a wrong address: the error says which service did not answer and why.
  const response = await askOwnServer(upload, (error) => `OCR.space at ${server} is not reachable (${failureReason(error)}): check the network connection`);
  if (!response.ok) {
    if (response.status === 403) throw new Error('OCR.space refused the key: check the API key');
    const failure = errorText((await readFailureJson(response) as OcrSpaceAnswer | null)?.ErrorMessage);
    throw new Error(failure || `OCR.space answered HTTP ${response.status}`);
  }
  const answer = (await readJson(response, 'OCR.space')) as OcrSpaceAnswer;
  if (answer.IsErroredOnProcessing) throw new Error(errorText(answer.ErrorMessage) || 'OCR.space could not read the image');
  const results = answer.ParsedResults ?? [];
  if (results.length === 0) throw new Error('OCR.space answered without a result');
  const failed = results.map((r) => errorText(r.ErrorMessage)).find(Boolean);
  if (failed) throw new Error(failed);
  const text = results.map((r) => (typeof r.ParsedText === 'string' ? r.ParsedText : '')).join('\n').replace(/\r\n/g, '\n').trim();
  return { type: 'ocr-result', value: { text, blocks: blocksOf(answer) } };
}

velnor.on('capability.run', recognize);
velnor.on('capability.stream', recognize);
