// Clean-up of recognised or captured text: invisible characters, wrapped
// lines, the word under a caret, and a quick language guess by script.

const INVISIBLE = /[\u200b\u200c\u200d\ufeff\u2060\u00ad]/g;

export function lightClean(text: string): string {
  return text.normalize('NFC').replace(INVISIBLE, '').trim();
}

function isWide(codePoint: number | undefined): boolean {
  if (codePoint === undefined) return false;
  return (
    (codePoint >= 0x3000 && codePoint <= 0x9fff) ||
    (codePoint >= 0xf900 && codePoint <= 0xfaff) ||
    (codePoint >= 0xff01 && codePoint <= 0xff60) ||
    (codePoint >= 0xffe0 && codePoint <= 0xffef) ||
    (codePoint >= 0x20000 && codePoint <= 0x2fa1f)
  );
}

const lastCodePoint = (text: string) => [...text].at(-1)?.codePointAt(0);

/** Joins the lines of each paragraph: nothing between two wide characters, else one space. */
export function joinWrappedLines(text: string): string {
  return text
    .split(/\n{2,}/)
    .map((paragraph) => {
      const [first, ...rest] = paragraph.split('\n');
      let joined = first.trimEnd();
      for (const raw of rest) {
        const line = raw.trimStart().trimEnd();
        if (line === '') continue;
        const separator = isWide(lastCodePoint(joined)) && isWide(line.codePointAt(0)) ? '' : ' ';
        joined = joined === '' ? line : `${joined}${separator}${line}`;
      }
      return joined;
    })
    .join('\n\n');
}

/** The word-like segment at (or nearest to) an index, by the locale's word segmentation. */
export function wordAtIndex(text: string, index: number, locale?: string): string {
  const Segmenter = (Intl as unknown as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (!Segmenter) {
    console.warn('[ocr-postprocess] Intl.Segmenter not available, returning full text');
    return text;
  }
  try {
    const words = [...new Segmenter(locale, { granularity: 'word' }).segment(text)].filter((s) => s.isWordLike);
    if (words.length === 0) return text;
    const containing = words.find((s) => index >= s.index && index < s.index + s.segment.length);
    if (containing) return containing.segment;
    let best = words[0];
    let bestDistance = Infinity;
    for (const word of words) {
      const distance = Math.abs(word.index + word.segment.length / 2 - index);
      if (distance < bestDistance) {
        best = word;
        bestDistance = distance;
      }
    }
    return best.segment;
  } catch {
    return text;
  }
}

type Script = 'kana' | 'hangul' | 'thai' | 'han' | 'latin' | 'other';

function scriptOf(cp: number): Script {
  if ((cp >= 0x3041 && cp <= 0x3096) || (cp >= 0x309d && cp <= 0x309f) || (cp >= 0x30a1 && cp <= 0x30fa) || (cp >= 0x30fd && cp <= 0x30ff)) return 'kana';
  if ((cp >= 0xac00 && cp <= 0xd7af) || (cp >= 0x1100 && cp <= 0x11ff)) return 'hangul';
  if (cp >= 0x0e00 && cp <= 0x0e7f) return 'thai';
  if ((cp >= 0x4e00 && cp <= 0x9fff) || (cp >= 0x3400 && cp <= 0x4dbf) || (cp >= 0xf900 && cp <= 0xfaff)) return 'han';
  if ((cp >= 0x41 && cp <= 0x7a) || (cp >= 0xc0 && cp <= 0x24f) || (cp >= 0x1e00 && cp <= 0x1eff)) return 'latin';
  return 'other';
}

const LANGUAGE_OF: Partial<Record<Script, string>> = { kana: 'ja', hangul: 'ko', thai: 'th', han: 'zh', latin: 'en' };

/** A quick guess by script: the character at the index decides, else the whole text. */
export function guessTextLanguage(text: string, index?: number): string {
  if (index !== undefined && index >= 0 && index < text.length) {
    const cp = text.codePointAt(index);
    const language = cp === undefined ? undefined : LANGUAGE_OF[scriptOf(cp)];
    if (language) return language;
  }
  let han = 0;
  let latin = 0;
  for (const ch of text) {
    const script = scriptOf(ch.codePointAt(0) as number);
    if (script === 'kana') return 'ja';
    if (script === 'hangul') return 'ko';
    if (script === 'thai') return 'th';
    if (script === 'han') han += 1;
    if (script === 'latin') latin += 1;
  }
  return han > latin ? 'zh' : 'en';
}
