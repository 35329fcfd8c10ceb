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

/**
 * The server's pair for a text of unknown language: APy cannot tell the
 * language itself, but when one source language alone reaches the target
 * there is nothing to tell. Several source languages, or none: null.
 */
export function pairReaching(pairs: readonly ApertiumPair[], target: string): ApertiumPair | null {
  const base = (code: string) => code.split('-')[0];
  const reaching = (exact: boolean) =>
    pairs.filter((p) => {
      const t = fromApertium(p.targetLanguage);
      return t === target || (!exact && t === base(target));
    });
  const candidates = reaching(true).length ? reaching(true) : reaching(false);
  const sources = new Set(candidates.map((p) => p.sourceLanguage.split('_')[0]));
  return sources.size === 1 ? candidates[0] : null;
}
