import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setTransport } from '../host';
import { fakeTransport, type FakeTransport } from '../host/fakeTransport';
import {
  debugPrepareAudioMediaUrl,
  getCurrentPlaybackState,
  listVoices,
  pickVoice,
  playAudio,
  resetAudioPlayerForTests,
  STALL_RESUME_MS,
  stopAudio,
} from './player';

// An audio element that plays when told to: the test ends or fails it.
class FakeAudio extends EventTarget {
  static all: FakeAudio[] = [];
  src = '';
  preload = '';
  currentTime = 0;
  ended = false;
  readyState = 4;
  networkState = 1;
  error: { code: number; message: string } | null = null;
  plays = 0;
  loads = 0;
  paused = true;
  refusePlay: unknown = null;
  constructor() {
    super();
    FakeAudio.all.push(this);
  }
  play() {
    this.plays += 1;
    if (this.refusePlay) return Promise.reject(this.refusePlay);
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  load() {
    this.loads += 1;
  }
  removeAttribute(name: string) {
    if (name === 'src') this.src = '';
  }
  end() {
    this.ended = true;
    this.dispatchEvent(new Event('ended'));
  }
  fail() {
    this.error = { code: 4, message: 'MEDIA_ERR_SRC_NOT_SUPPORTED' };
    this.dispatchEvent(new Event('error'));
  }
}

// Speech synthesis whose utterances end when the test says so.
class FakeSynth extends EventTarget {
  voices: Array<{ voiceURI: string; name: string; lang: string; default: boolean; localService: boolean }> = [];
  spoken: Array<{ text: string; voice: unknown; lang: string; onend?: () => void; onerror?: (e: { error: string }) => void }> = [];
  cancels = 0;
  getVoices() {
    return this.voices;
  }
  speak(u: FakeSynth['spoken'][number]) {
    this.spoken.push(u);
  }
  cancel() {
    this.cancels += 1;
    const speaking = this.spoken.at(-1);
    speaking?.onerror?.({ error: 'interrupted' });
  }
}

class FakeUtterance {
  voice: unknown = null;
  lang = '';
  rate = 1;
  pitch = 1;
  volume = 1;
  onend?: () => void;
  onerror?: (e: { error: string }) => void;
  constructor(public text: string) {}
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

let host: FakeTransport;
let synth: FakeSynth;
let prepared = 0;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

beforeEach(() => {
  resetAudioPlayerForTests();
  FakeAudio.all = [];
  prepared = 0;
  answers = {
    extension_prepare_audio_media_url: () => {
      prepared += 1;
      return { id: `s${prepared}`, url: `http://127.0.0.1:9/extension-audio/s${prepared}?token=t`, expiresAtMs: 1 };
    },
    extension_release_audio_media_url: () => null,
    extension_get_audio_media_error: () => null,
  };
  host = fakeTransport((cmd, args) => answers[cmd]?.(args) ?? null);
  setTransport(host);
  synth = new FakeSynth();
  vi.stubGlobal('Audio', FakeAudio);
  vi.stubGlobal('speechSynthesis', synth);
  vi.stubGlobal('SpeechSynthesisUtterance', FakeUtterance);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd);

describe('audio URL playback', () => {
  it('prepares with the permissions’ network access, plays the loopback URL and releases once it ends', async () => {
    const done = playAudio('audio-url', { url: 'https://a.example/x.mp3?k=1' }, { permissions: ['network'] });
    await flush();
    expect(calls('extension_prepare_audio_media_url')[0].args).toEqual({ url: 'https://a.example/x.mp3?k=1', networkAccess: { mode: 'unrestricted' } });
    expect(FakeAudio.all[0].src).toBe('http://127.0.0.1:9/extension-audio/s1?token=t');
    expect(getCurrentPlaybackState()).toEqual({ speaking: true, kind: 'audio-url', text: null, url: 'https://a.example/x.mp3?k=1' });
    FakeAudio.all[0].end();
    await done;
    expect(calls('extension_release_audio_media_url').map((c) => c.args)).toEqual([{ id: 's1' }]);
    expect(getCurrentPlaybackState()).toEqual({ speaking: false, kind: null, text: null, url: null });
  });

  it('without the network permission asks with "deny" and fails with the policy message', async () => {
    host = fakeTransport((cmd) => {
      if (cmd === 'extension_prepare_audio_media_url') {
        return Promise.reject({
          kind: 'NetworkPermissionBlocked',
          reason: 'initial-url-not-allowed',
          initialUrl: { scheme: 'https', host: 'a.example', path: '/x.mp3' },
          blockedUrl: { scheme: 'https', host: 'a.example', path: '/x.mp3' },
        });
      }
      return null;
    });
    setTransport(host);
    await expect(playAudio('audio-url', { url: 'https://a.example/x.mp3' }, { permissions: [] })).rejects.toThrow(
      /^Network request was blocked by the native network policy\.\nRequest: https:\/\/a\.example\/x\.mp3$/,
    );
    expect(host.calls[0].args.networkAccess).toEqual({ mode: 'deny' });
    expect(console.error).toHaveBeenCalledWith('[audio.play] media prepare failed', expect.objectContaining({ networkAccessMode: 'deny', permissionCount: 0 }));
  });

  it('a failed element reads the host’s failure before the release and fails with it', async () => {
    const order: string[] = [];
    answers.extension_get_audio_media_error = () => {
      order.push('read');
      return {
        kind: 'NetworkPermissionBlocked',
        reason: 'redirect-url-not-allowed',
        initialUrl: { scheme: 'https', host: 'a.example', path: '/x.mp3' },
        blockedUrl: { scheme: 'ftp', host: 'b.example', path: '/y.mp3' },
      };
    };
    answers.extension_release_audio_media_url = () => {
      order.push('release');
      return null;
    };
    const done = playAudio('audio-url', { url: 'https://a.example/x.mp3' }, { permissions: ['network'] });
    await flush();
    FakeAudio.all[0].fail();
    await expect(done).rejects.toThrow(
      'Network request was blocked by the native network policy after a redirect.\nRequest: https://a.example/x.mp3\nRedirected to: ftp://b.example/y.mp3',
    );
    expect(order).toEqual(['read', 'release']);
  });

  it('without a recorded failure an element error is "Audio playback failed"; a refused start too', async () => {
    const first = playAudio('audio-url', { url: 'https://a.example/x.mp3' }, { permissions: ['network'] });
    await flush();
    FakeAudio.all[0].fail();
    await expect(first).rejects.toThrow('Audio playback failed');
    const original = FakeAudio.prototype.play;
    FakeAudio.prototype.play = function () {
      return Promise.reject(new DOMException('no gesture', 'NotAllowedError'));
    };
    await expect(playAudio('audio-url', { url: 'https://a.example/x.mp3' }, { permissions: ['network'] })).rejects.toThrow('Audio playback failed');
    FakeAudio.prototype.play = original;
    expect(console.error).toHaveBeenCalledWith('[audio.play] failed', expect.objectContaining({ reason: 'play-rejected', playError: { name: 'NotAllowedError', message: 'no gesture' } }));
  });

  it('stopping completes the pending playback without error and releases once', async () => {
    const done = playAudio('audio-url', { url: 'https://a.example/x.mp3' }, { permissions: ['network'] });
    await flush();
    stopAudio();
    await expect(done).resolves.toBeUndefined();
    expect(calls('extension_release_audio_media_url')).toHaveLength(1);
    expect(FakeAudio.all[0].loads).toBe(1);
  });

  it('a playback replaced while preparing releases its late session', async () => {
    let answer!: (v: unknown) => void;
    host = fakeTransport((cmd) => {
      if (cmd === 'extension_prepare_audio_media_url' && !answer) return new Promise((r) => (answer = r));
      return answers[cmd]?.({}) ?? null;
    });
    setTransport(host);
    const first = playAudio('audio-url', { url: 'https://a.example/1.mp3' }, { permissions: ['network'] });
    await flush();
    const second = playAudio('audio-url', { url: 'https://a.example/2.mp3' }, { permissions: ['network'] });
    await expect(first).resolves.toBeUndefined();
    answer({ id: 'late', url: 'http://127.0.0.1:9/extension-audio/late?token=t', expiresAtMs: 1 });
    await flush();
    expect(host.calls.filter((c) => c.cmd === 'extension_release_audio_media_url').map((c) => c.args)).toContainEqual({ id: 'late' });
    expect(getCurrentPlaybackState().url).toBe('https://a.example/2.mp3');
    stopAudio();
    await second;
  });

  it.each(['/relative.mp3', 'data:audio/wav;base64,AAAA', 'ftp://a.example/x.mp3'])('refuses %s and leaves the current playback', async (url) => {
    const running = playAudio('audio-url', { url: 'https://a.example/x.mp3' }, { permissions: ['network'] });
    await flush();
    await expect(playAudio('audio-url', { url })).rejects.toThrow('Invalid audio URL');
    expect(getCurrentPlaybackState().speaking).toBe(true);
    stopAudio();
    await running;
  });

  it('nudges a playback that sits waiting', async () => {
    vi.useFakeTimers();
    const done = playAudio('audio-url', { url: 'https://a.example/x.mp3' }, { permissions: ['network'] });
    await vi.advanceTimersByTimeAsync(0);
    const el = FakeAudio.all[0];
    el.dispatchEvent(new Event('waiting'));
    await vi.advanceTimersByTimeAsync(STALL_RESUME_MS - 1);
    expect(el.plays).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(el.plays).toBe(2);
    el.end();
    await done;
  });
});

describe('other kinds', () => {
  it('plays bytes from an object URL that is revoked afterwards', async () => {
    const create = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:x');
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const done = playAudio('audio-bytes', { bytes: new Uint8Array([1, 2]), mime: 'audio/wav' });
    expect((create.mock.calls[0][0] as Blob).type).toBe('audio/wav');
    expect(getCurrentPlaybackState()).toMatchObject({ kind: 'audio-bytes', url: 'blob:x' });
    FakeAudio.all[0].end();
    await done;
    expect(revoke).toHaveBeenCalledWith('blob:x');
  });

  it('an unknown kind is not implemented', async () => {
    await expect(playAudio('midi', {})).rejects.toThrow("audio.play('midi') is not implemented.");
  });

  it('speaking the same text again stops the first and speaks no more; another text replaces it', async () => {
    synth.voices = [{ voiceURI: 'v1', name: 'One', lang: 'en-US', default: true, localService: true }];
    const first = playAudio('speech-synthesis', { text: 'hello', lang: 'en-US', rate: 1.5 });
    await flush();
    expect(synth.spoken).toHaveLength(1);
    expect(synth.spoken[0]).toMatchObject({ text: 'hello', lang: 'en-US', rate: 1.5, voice: synth.voices[0] });
    await playAudio('speech-synthesis', { text: 'hello' });
    await first;
    expect(synth.spoken).toHaveLength(1);
    expect(getCurrentPlaybackState().speaking).toBe(false);
    const other = playAudio('speech-synthesis', { text: 'world' });
    await flush();
    expect(getCurrentPlaybackState()).toMatchObject({ kind: 'speech-synthesis', text: 'world' });
    synth.spoken[1].onend?.();
    await other;
  });

  it('a speech error other than cancel fails the playback', async () => {
    synth.voices = [{ voiceURI: 'v1', name: 'One', lang: 'en', default: true, localService: true }];
    const done = playAudio('speech-synthesis', { text: 'x' });
    await flush();
    synth.spoken[0].onerror?.({ error: 'synthesis-failed' });
    await expect(done).rejects.toThrow('Speech synthesis error: synthesis-failed');
  });

  it('waits up to a second for voices, then speaks with the default voice', async () => {
    vi.useFakeTimers();
    const done = playAudio('speech-synthesis', { text: 'late voices' });
    await vi.advanceTimersByTimeAsync(999);
    expect(synth.spoken).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(synth.spoken[0].voice).toBeNull();
    synth.spoken[0].onend?.();
    await done;
  });
});

describe('voices', () => {
  const v = (voiceURI: string, lang: string, isDefault = false) => ({ voiceURI, name: voiceURI, lang, default: isDefault, localService: true }) as unknown as SpeechSynthesisVoice;
  const voices = [v('a', 'en-GB'), v('b', 'en-US'), v('c', 'en-US', true), v('d', 'en'), v('e', 'fr-FR')];

  it.each([
    ['b', 'fr-FR', 'b'],
    ['none', 'en-US', 'c'],
    [undefined, 'en-GB', 'a'],
    [undefined, 'en-AU', 'a'],
    [undefined, 'fr-CA', 'e'],
    [undefined, 'de-DE', null],
    [undefined, undefined, null],
  ])('voice %s with language %s picks %s', (uri, lang, expected) => {
    expect(pickVoice(voices, uri, lang)?.voiceURI ?? null).toBe(expected);
  });

  it('lists the voices as records', async () => {
    synth.voices = [{ voiceURI: 'v1', name: 'One', lang: 'en', default: true, localService: false }];
    expect(await listVoices()).toEqual([{ voiceURI: 'v1', name: 'One', lang: 'en', default: true, localService: false }]);
  });
});

describe('debug prepare', () => {
  it('prepares, releases at once and answers the proxy URL', async () => {
    expect(await debugPrepareAudioMediaUrl('https://a.example/x.mp3', { permissions: ['network'] })).toEqual({
      proxyUrl: 'http://127.0.0.1:9/extension-audio/s1?token=t',
      expiresAtMs: 1,
    });
    expect(calls('extension_release_audio_media_url').map((c) => c.args)).toEqual([{ id: 's1' }]);
    await expect(debugPrepareAudioMediaUrl('nope')).rejects.toThrow('Invalid audio URL');
  });
});
