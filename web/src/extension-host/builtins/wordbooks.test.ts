// @vitest-environment node
// Word books, run through the sandbox against a loopback stub that replays
// answers in their services' documented shapes.
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { RpcMethod } from '../sandbox/rpc';
import { BUILTIN_EXTENSIONS } from '.';
import { startBuiltin, type BuiltinUnderTest } from './testing/builtinRuntime';
import { startServiceCase, type ServiceCase } from './testing/serviceCase';
import { fixtureReply } from './testing/stubServer';

let service: ServiceCase | undefined;
let ext: BuiltinUnderTest | undefined;
afterEach(async () => {
  await service?.stop();
  await ext?.runtime.dispose();
  service = undefined;
  ext = undefined;
});

const FIELDS = { word: 'house', translation: 'casa', context: 'The <house> is red.' };

function add(capabilityId = 'add', input: unknown = { type: 'json', value: { kind: 'workflow-sink-input', fields: FIELDS } }) {
  const target = service?.ext ?? ext!;
  return target.runtime.runCapabilityInstance({ refKey: target.refKey, capabilityId, input, context: { timeoutMs: 30_000 } });
}

it.each(['anki', 'eudic'])('%s declares the word, translation and context fields', (name) => {
  const manifest = BUILTIN_EXTENSIONS.find((e) => e.name === name)!.manifest as { capabilities: Array<Record<string, any>> };
  const capability = manifest.capabilities.find((c) => c.id === 'add')!;
  expect(capability.kind).toBe('wordbook');
  expect(capability.sink.targetFields.map((f: { key: string }) => f.key)).toEqual(['word', 'translation', 'context']);
});

describe('anki', () => {
  const KEY = 'anki-connect-key-3f1';
  const start = async (addFixture: string, key = '') =>
    (service = await startServiceCase(
      'anki',
      (request) => fixtureReply('anki', JSON.parse(request.body).action === 'createDeck' ? 'create-deck-ok' : addFixture),
      (url) => ({ serverUrl: url, deck: 'Spanish', noteType: 'Basic', ...(key ? { apiKey: key } : {}) }),
      key ? [key] : [],
    ));

  it('makes sure the deck exists and adds one note with the fields, escaped', async () => {
    await start('add-note-ok', KEY);
    await expect(add()).resolves.toEqual({ type: 'json', value: { noteId: 1496198395707, deck: 'Spanish', word: 'house' } });
    const [deck, note] = service!.stub.requests.map((r) => JSON.parse(r.body));
    expect(deck).toEqual({ action: 'createDeck', version: 6, params: { deck: 'Spanish' }, key: KEY });
    expect(note).toEqual({
      action: 'addNote',
      version: 6,
      key: KEY,
      params: {
        note: {
          deckName: 'Spanish',
          modelName: 'Basic',
          fields: { Front: 'house', Back: 'casa<br><br><i>The &lt;house&gt; is red.</i>' },
          tags: ['velnor'],
          options: { allowDuplicate: false },
        },
      },
    });
  });

  it('adds the selected text as the word', async () => {
    await start('add-note-ok');
    await add('add', { type: 'text', text: 'maison' });
    expect(JSON.parse(service!.stub.requests[1].body).params.note.fields).toEqual({ Front: 'maison', Back: '' });
  });

  it.each([
    ['duplicate', 'Anki: cannot create note because it is a duplicate'],
    ['invalid-key', 'Anki: valid api key must be provided'],
    ['malformed', 'AnkiConnect answered HTTP 200 with no JSON'],
  ])('fails on %s', async (fixture, message) => {
    await start(fixture);
    await expect(add()).rejects.toThrow(message);
  });

  it('says to start Anki when nothing answers', async () => {
    ext = startBuiltin('anki');
    await ext.configure({ serverUrl: 'http://127.0.0.1:9' });
    await expect(add()).rejects.toThrow('Anki does not answer: start Anki with the AnkiConnect add-on');
  });
});

describe('eudic', () => {
  const TOKEN = 'NIS eudic-token-77ab';
  const start = async (fixture: string) =>
    (service = await startServiceCase('eudic', fixture, (url) => ({ serverUrl: url, token: TOKEN, categoryId: '0', language: 'en' }), [TOKEN]));

  it('adds the word to the word book with the token in the Authorization header', async () => {
    await start('add-ok');
    await expect(add()).resolves.toEqual({ type: 'json', value: { word: 'house' } });
    const [request] = service!.stub.requests;
    expect(request).toMatchObject({ method: 'POST', url: '/api/open/v1/studylist/words' });
    expect(request.headers.authorization).toBe(TOKEN);
    expect(JSON.parse(request.body)).toEqual({ id: '0', language: 'en', words: ['house'] });
  });

  it.each([
    ['unauthorized', 'Eudic did not accept the token; check it in your Eudic account'],
    ['unknown-category', 'Eudic: 生词本不存在'],
    ['malformed', 'Eudic answered HTTP 500'],
  ])('fails on %s', async (fixture, message) => {
    await start(fixture);
    await expect(add()).rejects.toThrow(message);
  });

  it('opens a word in the Eudic app', async () => {
    const opened = vi.fn();
    ext = startBuiltin('eudic', { openURL: { permission: 'open-url', handler: (p) => void opened((p as { url: string }).url) } as RpcMethod });
    await ext.configure({});
    await expect(add('open', { type: 'text', text: 'café' })).resolves.toEqual({ type: 'json', value: { opened: 'eudic://dict/caf%C3%A9' } });
    expect(opened).toHaveBeenCalledWith('eudic://dict/caf%C3%A9');
  });
});

it('hands the word book fields to the capability index', async () => {
  const { CapabilityInstanceIndex } = await import('../capabilityIndex');
  const { ExtensionCatalog } = await import('../catalog');
  const catalog = new ExtensionCatalog();
  catalog.loadBundled(BUILTIN_EXTENSIONS.filter((e) => e.name === 'anki'));
  const index = new CapabilityInstanceIndex();
  const instanceId = 'extension:official/velnor.anki#default';
  index.rebuild({
    instances: [{ instanceId, extensionId: 'extension:official/velnor.anki', enabled: true, values: {} }],
    capabilities: [{ instanceId, capabilityInstanceId: 'cap-anki', capabilityInstanceRefKey: 'ref-anki', capabilityId: 'add', enabled: true, values: {} }],
    manifestOf: (id) => catalog.manifestOf(id),
    credentialKeysOf: () => new Set(),
  });
  expect(index.getEntry('ref-anki')?.sink).toMatchObject({ kind: 'target-fields', allowExtraFields: false, targetFields: [{ key: 'word', required: true, valueType: 'text' }, { key: 'translation' }, { key: 'context' }] });
});
