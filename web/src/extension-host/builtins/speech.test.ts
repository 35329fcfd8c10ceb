// @vitest-environment node
// The speech built-ins, run through the sandbox; the audio player is a stand-in
// that records what it is asked to play (the real one plays in the webview).
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { RpcMethod } from '../sandbox/rpc';
import { startBuiltin, type BuiltinUnderTest } from './testing/builtinRuntime';

let ext: BuiltinUnderTest | undefined;
afterEach(async () => {
  await ext?.runtime.dispose();
  ext = undefined;
});

async function speak(name: string, text: string, sourceLang: string, values: Record<string, unknown>, play: (source: Record<string, unknown>) => unknown) {
  const methods: Record<string, RpcMethod> = {
    'audio.play': { permission: 'audio', handler: (params) => play(params as Record<string, unknown>) ?? null },
    'platform.ttsVoices': { permission: 'tts', handler: () => [{ name: 'kal', lang: 'en-US', default: true, local: true }] },
  };
  ext = startBuiltin(name, methods);
  await ext.configure(values);
  return ext.runtime.runCapabilityInstance({
    refKey: ext.refKey,
    capabilityId: 'speak',
    input: { type: 'text', text, translation: { text, sourceLang, targetLang: 'en' } },
    context: { timeoutMs: 30_000 },
  });
}

describe('speech', () => {
  it('speaks the text in its language with the chosen voice and speed', async () => {
    const play = vi.fn();
    await speak('speech', ' Hola mundo ', 'es', { voice: 'kal', rate: 1.5 }, play);
    expect(play).toHaveBeenCalledWith({ kind: 'speech-synthesis', text: 'Hola mundo', lang: 'es', voice: 'kal', rate: 1.5 });
  });

  it('leaves the voice to the player when none is chosen and the language is unknown', async () => {
    const play = vi.fn();
    await expect(speak('speech', 'Hello', 'auto', {}, play)).resolves.toEqual({ type: 'audio', value: { kind: 'speech-synthesis', text: 'Hello' } });
    expect(play).toHaveBeenCalledWith({ kind: 'speech-synthesis', text: 'Hello' });
  });

  it('lists the voices of this computer', async () => {
    await speak('speech', 'x', 'en', {}, () => null);
    await expect(ext!.runtime.call(ext!.instanceId, 'capability.voices', {}, 30_000)).resolves.toEqual([{ name: 'kal', lang: 'en-US', default: true, local: true }]);
  });

  it('reports a failure of the speech synthesis', async () => {
    await expect(
      speak('speech', 'Hello', 'en', {}, () => {
        throw new Error('Speech synthesis error: synthesis-failed');
      }),
    ).rejects.toThrow('Speech synthesis error: synthesis-failed');
    await expect(speak('speech', '   ', 'en', {}, vi.fn())).rejects.toThrow('There is no text to read aloud');
  });
});

describe('google-tts', () => {
  const server = 'http://127.0.0.1:9';

  it('plays the service address of the text in its language, through the audio player', async () => {
    const play = vi.fn();
    await speak('google-tts', 'Bonjour', 'zh-Hans', { serverUrl: server }, play);
    expect(play).toHaveBeenCalledWith({
      kind: 'audio-url',
      mimeType: 'audio/mpeg',
      url: `${server}/translate_tts?ie=UTF-8&client=tw-ob&tl=zh-CN&total=1&idx=0&textlen=7&q=Bonjour`,
    });
  });

  it('cuts a long text at sentence ends into pieces of at most 200 characters, played in order', async () => {
    const sentence = 'The quick brown fox jumps over the lazy dog. ';
    const play = vi.fn();
    await speak('google-tts', sentence.repeat(10), 'en', { serverUrl: server }, play);
    const texts = play.mock.calls.map(([source]) => new URL(source.url as string).searchParams.get('q')!);
    expect(texts.every((t) => t.length <= 200)).toBe(true);
    expect(texts.join(' ')).toBe(sentence.repeat(10).trim());
    expect(texts[0]).toBe(sentence.repeat(4).trim());
    expect(play.mock.calls.map(([source]) => new URL(source.url as string).searchParams.get('idx'))).toEqual(texts.map((_, i) => String(i)));
  });

  it('stops at the first piece the player cannot fetch, with the player’s message', async () => {
    const play = vi.fn(() => {
      throw new Error('Audio request failed: HTTP 429 Too Many Requests');
    });
    await expect(speak('google-tts', 'One. '.repeat(60), 'en', { serverUrl: server }, play)).rejects.toThrow('Audio request failed: HTTP 429 Too Many Requests');
    expect(play).toHaveBeenCalledTimes(1);
  });
});
