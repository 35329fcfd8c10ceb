// Apertium names languages by three-letter codes with an optional variant
// ("eng", "spa", "eng_US"); the program uses two-letter codes ("en", "en-US").
const TWO_LETTER: Record<string, string> = {
  afr: 'af', ara: 'ar', arg: 'an', bel: 'be', bre: 'br', bul: 'bg', cat: 'ca', ces: 'cs', cym: 'cy', dan: 'da',
  deu: 'de', ell: 'el', eng: 'en', epo: 'eo', est: 'et', eus: 'eu', fin: 'fi', fra: 'fr', gla: 'gd', gle: 'ga',
  glg: 'gl', heb: 'he', hbs: 'sh', hin: 'hi', hun: 'hu', hye: 'hy', ind: 'id', isl: 'is', ita: 'it', kaz: 'kk',
  kir: 'ky', lat: 'la', lav: 'lv', lit: 'lt', mkd: 'mk', mlt: 'mt', msa: 'ms', nld: 'nl', nno: 'nn', nob: 'nb',
  oci: 'oc', pol: 'pl', por: 'pt', ron: 'ro', rus: 'ru', slk: 'sk', slv: 'sl', sme: 'se', spa: 'es', sqi: 'sq',
  srd: 'sc', swe: 'sv', tat: 'tt', tur: 'tr', ukr: 'uk', urd: 'ur', uzb: 'uz',
};

/** "eng" → "en", "eng_US" → "en-US"; a code not in the table keeps its letters. */
export function fromApertium(code: string): string {
  const [base, variant] = code.split('_', 2);
  const short = TWO_LETTER[base] ?? base;
  return variant ? `${short}-${variant}` : short;
}

export interface ApertiumPair {
  sourceLanguage: string;
  targetLanguage: string;
}

/**
 * The server's pair for a requested one: an exact match of both sides first,
 * then a variant side matched by its base language ("en-US" finds "eng").
 */
export function findPair(pairs: readonly ApertiumPair[], source: string, target: string): ApertiumPair | null {
  const base = (code: string) => code.split('-')[0];
  const exact = pairs.find((p) => fromApertium(p.sourceLanguage) === source && fromApertium(p.targetLanguage) === target);
  if (exact) return exact;
  return (
    pairs.find((p) => {
      const s = fromApertium(p.sourceLanguage);
      const t = fromApertium(p.targetLanguage);
      return (s === source || s === base(source)) && (t === target || t === base(target));
    }) ?? null
  );
}

const base = (code: string) => code.split('-')[0];

/** A pair worth trying for a text of unknown language, and the language it translates into. */
export interface PairCandidate {
  pair: ApertiumPair;
  into: string;
}

/**
 * The pairs to try for a text of unknown language: for each source language
 * its pair into the target (an exact variant before the base language), then,
 * for a text that already reads as the target language, the pair from the
 * target into the alternate target.
 */
export function autoCandidates(pairs: readonly ApertiumPair[], target: string, alternate: string): PairCandidate[] {
  const bySource = new Map<string, ApertiumPair>();
  for (const exact of [true, false]) {
    for (const pair of pairs) {
      const into = fromApertium(pair.targetLanguage);
      if (!(exact ? into === target : base(into) === base(target))) continue;
      const source = base(fromApertium(pair.sourceLanguage));
      if (source === base(target) || bySource.has(source)) continue;
      bySource.set(source, pair);
    }
  }
  const candidates: PairCandidate[] = [...bySource.values()].map((pair) => ({ pair, into: target }));
  if (alternate && base(alternate) !== base(target)) {
    const onward = findPair(pairs, target, alternate);
    if (onward) candidates.push({ pair: onward, into: alternate });
  }
  return candidates;
}

/**
 * The share of words of a translation made with `markUnknown=yes` that the
 * pair did not know (APy marks them with a leading "*"); 0 without words.
 */
export function unknownShare(marked: string): number {
  const words = marked.split(/\s+/).filter((token) => /\p{L}/u.test(token));
  if (words.length === 0) return 0;
  const unknown = words.filter((word) => /(^|[^\p{L}\p{N}*])\*[\p{L}\p{N}]/u.test(word)).length;
  return unknown / words.length;
}

/**
 * Whether a translation made with `markUnknown=yes` holds no mark at all
 * ("*" unknown, "@" transfer, "#" generation): it then reads exactly as the
 * one without marks.
 */
export function carriesNoMarks(marked: string): boolean {
  return !/(^|[^\p{L}\p{N}])[*@#][\p{L}\p{N}]/u.test(marked);
}

/** How much of a long text the pairs are asked about: enough to tell its language. */
export const SAMPLE_CHARS = 400;

/** The start of a text, cut at a blank when it is longer than `SAMPLE_CHARS`. */
export function sampleOf(text: string): string {
  if (text.length <= SAMPLE_CHARS) return text;
  const cut = text.lastIndexOf(' ', SAMPLE_CHARS);
  return text.slice(0, cut > 0 ? cut : SAMPLE_CHARS);
}

/** A pair fits a text when fewer than this share of its words are unknown to it. */
export const MAX_UNKNOWN_SHARE = 0.5;

/** The candidate that knows the most of the text, if it fits; on a tie the earlier one (into the target first). */
export function bestFitting<T extends { share: number }>(scored: readonly T[]): T | null {
  let best: T | null = null;
  for (const candidate of scored) {
    if (candidate.share >= MAX_UNKNOWN_SHARE) continue;
    if (!best || candidate.share < best.share) best = candidate;
  }
  return best;
}

const NAMES: Record<string, string> = {
  af: 'Afrikaans', an: 'Aragonese', ar: 'Arabic', be: 'Belarusian', bg: 'Bulgarian', br: 'Breton', ca: 'Catalan', cs: 'Czech',
  cy: 'Welsh', da: 'Danish', de: 'German', el: 'Greek', en: 'English', eo: 'Esperanto', es: 'Spanish', et: 'Estonian',
  eu: 'Basque', fi: 'Finnish', fr: 'French', ga: 'Irish', gd: 'Scottish Gaelic', gl: 'Galician', he: 'Hebrew', hi: 'Hindi',
  hu: 'Hungarian', hy: 'Armenian', id: 'Indonesian', is: 'Icelandic', it: 'Italian', ja: 'Japanese', kk: 'Kazakh', ko: 'Korean',
  ky: 'Kyrgyz', la: 'Latin', lt: 'Lithuanian', lv: 'Latvian', mk: 'Macedonian', ms: 'Malay', mt: 'Maltese', nb: 'Norwegian Bokmål',
  nl: 'Dutch', nn: 'Norwegian Nynorsk', oc: 'Occitan', pl: 'Polish', pt: 'Portuguese', ro: 'Romanian', ru: 'Russian', sc: 'Sardinian',
  se: 'Northern Sami', sh: 'Serbo-Croatian', sk: 'Slovak', sl: 'Slovenian', sq: 'Albanian', sv: 'Swedish', tr: 'Turkish',
  tt: 'Tatar', uk: 'Ukrainian', ur: 'Urdu', uz: 'Uzbek', vi: 'Vietnamese', th: 'Thai', zh: 'Chinese',
  'zh-Hans': 'Chinese (Simplified)', 'zh-Hant': 'Chinese (Traditional)',
};

/** The English name of a language code ("en-US" → "English"); the code itself when unknown. */
export function languageName(code: string): string {
  return NAMES[code] ?? NAMES[base(code)] ?? code;
}
