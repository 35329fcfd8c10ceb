// An offline dictionary from dictd files (such as Debian's dict-freedict-*
// packages) imported into the service's data-file fields: the fields hold
// paths inside the instance's own data folder, the only place it may read.
import { dictionaryResult, type Definition, type Phonetic } from '../../shared/items';
import { setting, translationRequest, type CapabilityPayload } from '../../shared/payload';
import { dictionaryData, entriesOf, parseIndex, type Dictionary } from './dictd';

// The dictionary read last, kept while its files stay the same.
let loaded: { key: string; dictionary: Dictionary } | null = null;

interface FileStat {
  exists?: boolean;
  size?: number;
  mtime?: number;
}

/** Tells one copy of a file from the next: a new import under the same name replaces the file. */
async function stampOf(path: string): Promise<string> {
  const stat = (await velnor.rpc('files.stat', { path })) as FileStat | null;
  if (!stat?.exists) throw new Error(`The dictionary file ${path} is missing: import it again in this service’s settings`);
  return `${stat.size ?? ''}:${stat.mtime ?? ''}`;
}

async function dictionaryOf(payload: CapabilityPayload): Promise<Dictionary> {
  const indexFile = setting(payload, 'indexFile');
  const dictFile = setting(payload, 'dictFile');
  if (!indexFile || !dictFile) throw new Error('Import the dictionary’s .index and .dict.dz files in this service’s settings first');
  const key = [indexFile, dictFile, ...(await Promise.all([stampOf(indexFile), stampOf(dictFile)]))].join('\n');
  if (loaded?.key === key) return loaded.dictionary;
  const [indexText, dictBytes] = await Promise.all([
    velnor.rpc('files.readText', { path: indexFile }) as Promise<string>,
    velnor.rpc('files.read', { path: dictFile }) as Promise<number[]>,
  ]);
  const dictionary = { index: parseIndex(String(indexText)), data: dictionaryData(Uint8Array.from(dictBytes ?? [])) };
  loaded = { key, dictionary };
  return dictionary;
}

// "1. agua": the number a dictionary puts before each of a word's senses.
const SENSE_NUMBER = /^\d+\.\s+/;

/** A dictd entry: its first line names the word (with its pronunciation), the rest are its senses. */
function readEntry(entry: string): { phonetic?: Phonetic; definition: Definition } {
  const [head = '', ...rest] = entry.split('\n');
  const reading = /\/([^/]+)\//.exec(head)?.[1];
  const pos = /<([^>]+)>/.exec(head)?.[1] ?? '';
  const meanings = rest.map((line) => line.trim().replace(SENSE_NUMBER, '')).filter(Boolean);
  return { ...(reading ? { phonetic: { text: `/${reading}/` } } : {}), definition: { pos, meanings: meanings.length ? meanings : [head.trim()] } };
}

async function lookUp(payload: CapabilityPayload) {
  const word = translationRequest(payload).text.trim();
  if (!word) throw new Error('There is no word to look up');
  const entries = entriesOf(await dictionaryOf(payload), word).map(readEntry);
  const phonetics = entries.flatMap((e) => (e.phonetic ? [e.phonetic] : []));
  return dictionaryResult(
    [
      { type: 'phonetics', items: phonetics.filter((p, i) => phonetics.findIndex((q) => q.text === p.text) === i) },
      { type: 'definitions', items: entries.map((e) => e.definition) },
    ],
    `The dictionary has no entry for “${word}”`,
  );
}

velnor.on('capability.run', lookUp);
velnor.on('capability.stream', lookUp);
