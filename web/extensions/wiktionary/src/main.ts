// Words looked up in Wiktionary through its REST API: meanings by part of
// speech, with examples, for the word's language.
import { readJson } from '../../shared/http';
import { dictionaryResult, type Definition } from '../../shared/items';
import { baseUrl, setting, translationRequest, type CapabilityPayload } from '../../shared/payload';

const DEFAULT_SERVER = 'https://en.wiktionary.org';

interface Section {
  partOfSpeech?: string;
  language?: string;
  definitions?: Array<{ definition?: string; examples?: string[] }>;
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };

/** Wiktionary writes its definitions as HTML; the panel shows plain text. */
function plainText(html: string): string {
  return html
    .replace(/<[^>]*>/g, '')
    .replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name: string) => {
      if (name[0] === '#') {
        const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
        return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
      }
      return ENTITIES[name.toLowerCase()] ?? whole;
    })
    .replace(/\s+/g, ' ')
    .trim();
}

function definitionsOf(sections: Section[]): Definition[] {
  return sections.flatMap((section) => {
    const senses = (section.definitions ?? []).map((d) => ({ meaning: plainText(d.definition ?? ''), examples: (d.examples ?? []).map(plainText).filter(Boolean) }));
    const kept = senses.filter((s) => s.meaning);
    if (kept.length === 0) return [];
    const examples = kept.flatMap((s) => s.examples).map((text) => ({ text }));
    return [{ pos: section.partOfSpeech ?? '', meanings: kept.map((s) => s.meaning), ...(examples.length ? { examples } : {}) }];
  });
}

async function lookUp(payload: CapabilityPayload) {
  const request = translationRequest(payload);
  const word = request.text.trim();
  if (!word) throw new Error('There is no word to look up');
  const title = encodeURIComponent(word.replace(/ /g, '_'));
  const response = await fetch(`${baseUrl(setting(payload, 'serverUrl') || DEFAULT_SERVER)}/api/rest_v1/page/definition/${title}`, {
    headers: { Accept: 'application/json', 'Api-User-Agent': 'Velnor desktop translator' },
  });
  const answer = await readJson(response, 'Wiktionary');
  if (response.status === 404) throw new Error(`Wiktionary has no entry for “${word}”`);
  if (!response.ok || !answer || typeof answer !== 'object' || Array.isArray(answer)) {
    const detail = (answer as { detail?: unknown; title?: unknown } | null)?.detail ?? (answer as { title?: unknown } | null)?.title;
    throw new Error(typeof detail === 'string' && detail ? detail : `Wiktionary answered HTTP ${response.status}`);
  }
  const byLanguage = answer as Record<string, Section[]>;
  const wanted = request.sourceLang === 'auto' ? '' : request.sourceLang.split('-')[0];
  const sections = wanted ? byLanguage[wanted] : Object.values(byLanguage).find((s) => Array.isArray(s) && s.length > 0);
  if (!Array.isArray(sections)) throw new Error(`Wiktionary has no entry for “${word}” in this language`);
  return dictionaryResult([{ type: 'definitions', items: definitionsOf(sections) }], `Wiktionary has no entry for “${word}”`);
}

velnor.on('capability.run', lookUp);
velnor.on('capability.stream', lookUp);
