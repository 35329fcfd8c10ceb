// @vitest-environment node
// Dictionaries, run through the sandbox against a loopback stub that replays
// answers in their services' documented shapes.
import { afterEach, describe, expect, it } from 'vitest';

import { BUILTIN_EXTENSIONS } from '.';
import { startServiceCase, type ServiceCase } from './testing/serviceCase';

let service: ServiceCase | undefined;
afterEach(async () => {
  await service?.stop();
  service = undefined;
});

function capability(name: string, id: string) {
  const manifest = BUILTIN_EXTENSIONS.find((e) => e.name === name)!.manifest as { capabilities: Array<Record<string, unknown>> };
  return manifest.capabilities.find((c) => c.id === id)!;
}

describe('free-dictionary', () => {
  const start = async (fixture: string) => (service = await startServiceCase('free-dictionary', fixture, (url) => ({ serverUrl: url })));

  it('is a translation for single words that answers dictionary items', () => {
    expect(capability('free-dictionary', 'lookup')).toMatchObject({ kind: 'translation', output: 'dictionary', conditions: { isSingleWord: true } });
  });

  it('answers pronunciations with their recordings, meanings with examples, and related words', async () => {
    await start('entry-ok');
    await expect(service!.run('lookup', 'Hello', 'en', 'es')).resolves.toEqual({
      type: 'dictionary',
      value: [
        {
          type: 'phonetics',
          items: [
            { text: '/həˈləʊ/', region: 'uk', audio: { kind: 'url', url: 'https://api.dictionaryapi.dev/media/pronunciations/en/hello-uk.mp3', provider: 'free-dictionary' } },
            { text: '/hɛˈloʊ/' },
          ],
        },
        {
          type: 'definitions',
          items: [
            { pos: 'noun', meanings: ['"Hello!" or an equivalent greeting.'] },
            {
              pos: 'interjection',
              meanings: [
                'A greeting (salutation) said when meeting someone or acknowledging someone’s arrival or presence.',
                'Used sarcastically to imply that the person addressed has done something stupid.',
              ],
              examples: [{ text: 'Hello, everyone.' }],
            },
          ],
        },
        { type: 'related-words', groups: [{ name: 'synonyms', words: ['greeting'] }, { name: 'antonyms', words: ['bye', 'goodbye'] }] },
      ],
    });
    expect(service!.stub.requests[0].url).toBe('/api/v2/entries/en/hello');
  });

  it.each([
    ['not-found', 'Free Dictionary has no entry for “xyzzy”'],
    ['rate-limited', 'Sorry pal, you were just rate limited by the upstream server.'],
    ['malformed', 'Free Dictionary answered HTTP 200 with no JSON'],
  ])('fails on %s', async (fixture, message) => {
    await start(fixture);
    await expect(service!.run('lookup', 'xyzzy', 'auto', 'es')).rejects.toThrow(message);
  });

  it('looks up English words only', async () => {
    await start('entry-ok');
    await expect(service!.run('lookup', 'hola', 'es', 'en')).rejects.toThrow('Free Dictionary knows English words only');
    expect(service!.stub.requests).toEqual([]);
  });
});

describe('wiktionary', () => {
  const start = async (fixture: string) => (service = await startServiceCase('wiktionary', fixture, (url) => ({ serverUrl: url })));

  it('answers the meanings of the word’s language as plain text', async () => {
    await start('entry-ok');
    await expect(service!.run('lookup', 'house', 'auto', 'es')).resolves.toEqual({
      type: 'dictionary',
      value: [
        {
          type: 'definitions',
          items: [
            { pos: 'Noun', meanings: ['A structure built or serving as an abode of human beings.'], examples: [{ text: "This is my house & my family's ancestral home." }] },
            { pos: 'Verb', meanings: ['To keep within a structure or container.'] },
          ],
        },
      ],
    });
    const [request] = service!.stub.requests;
    expect(request.url).toBe('/api/rest_v1/page/definition/house');
    expect(request.headers['api-user-agent']).toBe('Velnor desktop translator');
  });

  it('takes the section of a chosen source language', async () => {
    await start('entry-ok');
    await expect(service!.run('lookup', 'house', 'es', 'en')).resolves.toEqual({
      type: 'dictionary',
      value: [{ type: 'definitions', items: [{ pos: 'Noun', meanings: ['plural of hous'] }] }],
    });
    await expect(service!.run('lookup', 'house', 'fr', 'en')).rejects.toThrow('Wiktionary has no entry for “house” in this language');
  });

  it.each([
    ['not-found', 'Wiktionary has no entry for “xyzzy”'],
    ['bad-request', 'Invalid title'],
    ['malformed', 'Wiktionary answered HTTP 200 with no JSON'],
  ])('fails on %s', async (fixture, message) => {
    await start(fixture);
    await expect(service!.run('lookup', 'xyzzy', 'auto', 'es')).rejects.toThrow(message);
  });
});

describe('tatoeba', () => {
  const start = async (fixture: string) => (service = await startServiceCase('tatoeba', fixture, (url) => ({ serverUrl: url })));

  it('answers example sentences with their translations into the target language', async () => {
    await start('search-ok');
    await expect(service!.run('examples', 'house', 'en', 'es')).resolves.toEqual({
      type: 'dictionary',
      value: [
        {
          type: 'sentences',
          items: [
            { text: 'The house is red.', translation: 'La casa es roja.' },
            { text: 'Whose house is that?', translation: '¿De quién es esa casa?' },
            { text: 'I left my house keys behind.' },
          ],
        },
      ],
    });
    const url = new URL(service!.stub.requests[0].url, 'http://x');
    expect(url.pathname).toBe('/en/api_v0/search');
    expect(Object.fromEntries(url.searchParams)).toMatchObject({ from: 'eng', to: 'spa', query: '="house"' });
  });

  it.each([
    ['no-results', 'Tatoeba has no example sentences for “house”'],
    ['server-error', 'Tatoeba answered HTTP 500'],
    ['malformed', 'Tatoeba answered HTTP 200 with no JSON'],
  ])('fails on %s', async (fixture, message) => {
    await start(fixture);
    await expect(service!.run('examples', 'house', 'en', 'es')).rejects.toThrow(message);
  });

  it('needs a language it knows on both sides before asking', async () => {
    await start('search-ok');
    await expect(service!.run('examples', 'house', 'auto', 'es')).rejects.toThrow('Tatoeba needs the source language: choose it');
    await expect(service!.run('examples', 'house', 'en', 'tlh')).rejects.toThrow('Tatoeba does not know the language tlh');
    expect(service!.stub.requests).toEqual([]);
  });
});

describe('youdao-dictionary', () => {
  const start = async (fixture: string) => (service = await startServiceCase('youdao-dictionary', fixture, (url) => ({ serverUrl: url })));

  it('answers an English word with pronunciations and recordings, meanings by part of speech, forms and examples', async () => {
    await start('en-word-ok');
    const url = service!.stub.url;
    await expect(service!.run('lookup', 'house', 'auto', 'zh-Hans')).resolves.toEqual({
      type: 'dictionary',
      value: [
        {
          type: 'phonetics',
          items: [
            { text: '/haʊs/', region: 'uk', audio: { kind: 'url', url: `${url}/dictvoice?audio=house&type=1`, provider: 'youdao' } },
            { text: '/haʊs/', region: 'us', audio: { kind: 'url', url: `${url}/dictvoice?audio=house&type=2`, provider: 'youdao' } },
          ],
        },
        { type: 'definitions', items: [{ pos: 'n.', meanings: ['房子，住宅；家庭', '议院'] }, { pos: 'v.', meanings: ['给……提供住处；收藏'] }] },
        { type: 'word-forms', items: [{ name: '复数', value: 'houses' }, { name: '第三人称单数', value: 'houses' }] },
        {
          type: 'sentences',
          items: [
            { text: 'The house is red.', translation: '这房子是红色的。' },
            { text: 'They bought a new house.', translation: '他们买了一座新房子。' },
          ],
        },
      ],
    });
    const request = new URL(service!.stub.requests[0].url, 'http://x');
    expect(request.pathname).toBe('/jsonapi');
    expect(request.searchParams.get('q')).toBe('house');
  });

  it('answers a Chinese word with its reading and English meanings', async () => {
    await start('zh-word-ok');
    await expect(service!.run('lookup', '房子', 'auto', 'en')).resolves.toEqual({
      type: 'dictionary',
      value: [
        { type: 'phonetics', items: [{ text: 'fáng zi' }] },
        { type: 'definitions', items: [{ pos: '', meanings: ['house', 'building'] }] },
      ],
    });
  });

  it.each([
    ['not-found', 'Youdao has no entry for “xyzzyq”'],
    ['server-error', 'Youdao answered HTTP 502'],
    ['malformed', 'Youdao answered HTTP 200 with no JSON'],
  ])('fails on %s', async (fixture, message) => {
    await start(fixture);
    await expect(service!.run('lookup', 'xyzzyq', 'en', 'zh-Hans')).rejects.toThrow(message);
  });

  it('looks up English and Chinese words only', async () => {
    await start('en-word-ok');
    await expect(service!.run('lookup', 'casa', 'es', 'zh-Hans')).rejects.toThrow('The Youdao dictionary looks up English and Chinese words only');
    expect(service!.stub.requests).toEqual([]);
  });
});
