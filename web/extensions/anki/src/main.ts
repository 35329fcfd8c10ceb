// Adds words to Anki through AnkiConnect, the add-on that answers on this
// computer (127.0.0.1:8765): one note per word, its translation and the
// sentence it came from on the back.
import { readJson } from '../../shared/http';
import { baseUrl, setting, type CapabilityPayload } from '../../shared/payload';
import { escapeHtml, wordEntry } from '../../shared/wordbook';

const DEFAULT_SERVER = 'http://127.0.0.1:8765';

async function anki(payload: CapabilityPayload, action: string, params: Record<string, unknown>): Promise<unknown> {
  const key = setting(payload, 'apiKey');
  let response: Response;
  try {
    response = await fetch(baseUrl(setting(payload, 'serverUrl') || DEFAULT_SERVER), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ action, version: 6, params, ...(key ? { key } : {}) }),
    });
  } catch (error) {
    throw new Error(`Anki does not answer: start Anki with the AnkiConnect add-on (${(error as Error).message})`);
  }
  const answer = (await readJson(response, 'AnkiConnect')) as { result?: unknown; error?: unknown } | null;
  if (!answer || typeof answer !== 'object' || !('error' in answer) || !('result' in answer)) throw new Error('AnkiConnect answered in a form it does not use');
  if (answer.error) throw new Error(`Anki: ${String(answer.error)}`);
  return answer.result;
}

async function addWord(payload: CapabilityPayload) {
  const entry = wordEntry(payload);
  const deckName = setting(payload, 'deck') || 'Velnor';
  const modelName = setting(payload, 'noteType') || 'Basic';
  await anki(payload, 'createDeck', { deck: deckName });
  const back = [entry.translation, entry.context ? `<i>${escapeHtml(entry.context)}</i>` : '']
    .map((part, index) => (index === 0 ? escapeHtml(part) : part))
    .filter(Boolean)
    .join('<br><br>');
  const noteId = await anki(payload, 'addNote', {
    note: { deckName, modelName, fields: { Front: escapeHtml(entry.word), Back: back }, tags: ['velnor'], options: { allowDuplicate: false } },
  });
  return { type: 'json', value: { noteId, deck: deckName, word: entry.word } };
}

velnor.on('capability.run', addWord);
velnor.on('capability.stream', addWord);
