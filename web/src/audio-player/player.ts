// Plays sound for the rest of the web UI, one playback at a time: text by the
// webview's speech synthesis, remote audio through the host's loopback audio
// proxy (a prepared session, released afterwards), and bytes from a blob URL.
import { networkErrorMessage } from '../extension-host/network/networkErrors';
import { networkAccessFromPermissions } from '../extension-host/network/permissions';
import { invoke } from '../host';

export type PlaybackKind = 'speech-synthesis' | 'audio-url' | 'audio-bytes';

export interface SpeechPayload {
  text: string;
  voice?: string;
  lang?: string;
  rate?: number;
  pitch?: number;
  volume?: number;
}
export interface UrlPayload {
  url: string;
}
export interface BytesPayload {
  bytes: Uint8Array | ArrayBuffer;
  mime: string;
}
export interface PlayOptions {
  permissions?: readonly string[];
}
export interface PlaybackState {
  speaking: boolean;
  kind: PlaybackKind | null;
  text: string | null;
  url: string | null;
}
export interface VoiceRecord {
  voiceURI: string;
  name: string;
  lang: string;
  default: boolean;
  /** Whether the engine speaks on this machine (extensions' voice list shows it). */
  localService: boolean;
}
export interface DebugPrepared {
  proxyUrl: string;
  expiresAtMs: number;
}

interface PreparedAudioMedia {
  id: string;
  url: string;
  expiresAtMs: number;
}

interface Playback {
  kind: PlaybackKind;
  text: string | null;
  url: string | null;
  cancel: () => void;
  seq: number;
}

const VOICE_WAIT_MS = 1000;
// A playback that sits waiting this long after its data is in is nudged on
// (WebKit's GStreamer playback can miss the end of a fast download).
export const STALL_RESUME_MS = 2000;

let current: Playback | null = null;
let sequence = 0;
let voiceCache: SpeechSynthesisVoice[] | null = null;
let voiceListenerInstalled = false;

function synth(): SpeechSynthesis | null {
  return (globalThis as { speechSynthesis?: SpeechSynthesis }).speechSynthesis ?? null;
}

function cancelSpeech(): void {
  try {
    synth()?.cancel();
  } catch {
    // no speech engine: nothing speaks
  }
}

function clearIfCurrent(seq: number): void {
  if (current?.seq === seq) current = null;
}

function stopCurrent(): void {
  const playing = current;
  current = null;
  playing?.cancel();
}

export function isValidAudioUrl(url: unknown): url is string {
  if (typeof url !== 'string') return false;
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:';
  } catch {
    return false;
  }
}

function urlSummary(url: string | null): { origin: string | null; hasQuery: boolean; length: number } {
  const text = url ?? '';
  try {
    const parsed = new URL(text);
    return { origin: parsed.origin, hasQuery: parsed.search.length > 0, length: text.length };
  } catch {
    return { origin: null, hasQuery: false, length: text.length };
  }
}

export function errorSummary(value: unknown): unknown {
  if (value === null || value === undefined || value === '') return null;
  const isErrorObject = value instanceof Error || (typeof DOMException !== 'undefined' && value instanceof DOMException);
  if (isErrorObject) return { name: (value as Error).name, message: (value as Error).message };
  if (typeof value === 'object') {
    const source = value as Record<string, unknown>;
    const out: Record<string, unknown> = {};
    for (const key of ['kind', 'reason', 'code', 'message', 'details']) {
      if (typeof source[key] === 'string') out[key] = source[key];
    }
    for (const key of ['initialUrl', 'blockedUrl']) {
      const parts = source[key] as Record<string, unknown> | undefined;
      if (parts && typeof parts === 'object' && ['scheme', 'host', 'path'].every((k) => typeof parts[k] === 'string')) {
        out[key] = { scheme: parts.scheme, host: parts.host, path: parts.path };
      }
    }
    return Object.keys(out).length > 0 ? out : Object.prototype.toString.call(value);
  }
  return String(value);
}

// ---- voices ----

function installVoiceListener(): void {
  if (voiceListenerInstalled) return;
  voiceListenerInstalled = true;
  synth()?.addEventListener?.('voiceschanged', () => {
    voiceCache = null;
  });
}

async function loadVoices(): Promise<SpeechSynthesisVoice[]> {
  installVoiceListener();
  if (voiceCache && voiceCache.length > 0) return voiceCache;
  const engine = synth();
  if (!engine) return [];
  const now = engine.getVoices();
  if (now.length > 0) {
    voiceCache = now;
    return now;
  }
  return new Promise((resolve) => {
    const onChange = () => {
      const list = engine.getVoices();
      if (list.length === 0) return;
      done();
      voiceCache = list;
      resolve(list);
    };
    const timer = setTimeout(() => {
      done();
      resolve([]);
    }, VOICE_WAIT_MS);
    const done = () => {
      clearTimeout(timer);
      engine.removeEventListener?.('voiceschanged', onChange);
    };
    engine.addEventListener?.('voiceschanged', onChange);
  });
}

export function pickVoice(voices: readonly SpeechSynthesisVoice[], voiceUri?: string, lang?: string): SpeechSynthesisVoice | null {
  if (voiceUri) {
    const exact = voices.find((v) => v.voiceURI === voiceUri);
    if (exact) return exact;
  }
  if (!lang) return null;
  const sameLang = voices.filter((v) => v.lang === lang);
  const preferred = sameLang.find((v) => v.default) ?? sameLang[0];
  if (preferred) return preferred;
  const primary = lang.split('-')[0];
  return voices.find((v) => v.lang === primary || v.lang.startsWith(`${primary}-`)) ?? null;
}

export async function listVoices(): Promise<VoiceRecord[]> {
  const voices = await loadVoices();
  return voices.map((v) => ({ voiceURI: v.voiceURI, name: v.name, lang: v.lang, default: v.default, localService: v.localService !== false }));
}

// ---- speech ----

async function playSpeech(payload: SpeechPayload): Promise<void> {
  const text = String(payload.text ?? '');
  if (current && current.text === text) {
    stopCurrent();
    return;
  }
  stopCurrent();
  cancelSpeech();
  const seq = ++sequence;
  let finish: (() => void) | null = null;
  const record: Playback = {
    kind: 'speech-synthesis',
    text,
    url: null,
    seq,
    cancel: () => {
      cancelSpeech();
      finish?.();
    },
  };
  current = record;
  const Utterance = (globalThis as { SpeechSynthesisUtterance?: typeof SpeechSynthesisUtterance }).SpeechSynthesisUtterance;
  const engine = synth();
  if (!Utterance || !engine) {
    clearIfCurrent(seq);
    throw new Error('Speech synthesis error: unavailable');
  }
  const utterance = new Utterance(text);
  const voices = await loadVoices();
  if (current !== record) return;
  const voice = pickVoice(voices, payload.voice, payload.lang);
  if (voice) utterance.voice = voice;
  if (payload.lang) utterance.lang = payload.lang;
  if (payload.rate !== undefined) utterance.rate = payload.rate;
  if (payload.pitch !== undefined) utterance.pitch = payload.pitch;
  if (payload.volume !== undefined) utterance.volume = payload.volume;
  await new Promise<void>((resolve, reject) => {
    let settled = false;
    const settle = (error?: Error) => {
      if (settled) return;
      settled = true;
      clearIfCurrent(seq);
      if (error) reject(error);
      else resolve();
    };
    finish = () => settle();
    utterance.onend = () => settle();
    utterance.onerror = (event: SpeechSynthesisErrorEvent) => {
      const code = event.error;
      if (code === 'canceled' || code === 'interrupted') settle();
      else settle(new Error(`Speech synthesis error: ${code}`));
    };
    engine.speak(utterance);
  });
}

// ---- element playback ----

interface ElementPlayback {
  kind: PlaybackKind;
  src: string;
  displayUrl: string;
  seq: number;
  cleanup: () => void;
  readFailure?: () => Promise<unknown>;
}

function mediaErrorOf(el: HTMLAudioElement): { code: number | null; message: string | null } {
  const error = el.error;
  return { code: error?.code ?? null, message: error?.message || null };
}

function playElement(p: ElementPlayback): Promise<void> {
  const el = new Audio();
  el.preload = 'auto';
  el.src = p.src;
  return new Promise<void>((resolve, reject) => {
    let settled = false;
    let stallTimer: ReturnType<typeof setTimeout> | null = null;
    const clearStall = () => {
      if (stallTimer !== null) clearTimeout(stallTimer);
      stallTimer = null;
    };
    const onStall = () => {
      clearStall();
      stallTimer = setTimeout(() => {
        stallTimer = null;
        if (settled || el.ended) return;
        // Seeking to where it stands restarts a pipeline stuck in waiting.
        el.currentTime = el.currentTime;
        void el.play().catch(() => {});
      }, STALL_RESUME_MS);
    };
    const detach = () => {
      clearStall();
      el.removeEventListener('ended', onEnded);
      el.removeEventListener('error', onError);
      el.removeEventListener('waiting', onStall);
      el.removeEventListener('stalled', onStall);
      el.removeEventListener('playing', clearStall);
      el.removeEventListener('timeupdate', clearStall);
    };
    const complete = () => {
      if (settled) return;
      settled = true;
      detach();
      p.cleanup();
      clearIfCurrent(p.seq);
      resolve();
    };
    const failWith = async (reason: 'media-error' | 'play-rejected', playError: unknown = null) => {
      if (settled) return;
      settled = true;
      let hostFailure: unknown = null;
      if (p.readFailure) {
        try {
          hostFailure = await p.readFailure();
        } catch {
          hostFailure = null;
        }
      }
      detach();
      p.cleanup();
      clearIfCurrent(p.seq);
      const media = mediaErrorOf(el);
      console.error('[audio.play] failed', {
        kind: p.kind,
        reason,
        url: urlSummary(p.displayUrl),
        readyState: el.readyState,
        networkState: el.networkState,
        mediaErrorCode: media.code,
        mediaErrorMessage: media.message,
        hostFailure: hostFailure ? errorSummary(hostFailure) : null,
        playError: playError ? errorSummary(playError) : null,
      });
      reject(new Error(hostFailure ? networkErrorMessage(hostFailure) : 'Audio playback failed'));
    };
    function onEnded() {
      complete();
    }
    function onError() {
      void failWith('media-error');
    }
    current = {
      kind: p.kind,
      text: null,
      url: p.displayUrl,
      seq: p.seq,
      cancel: () => {
        el.pause();
        el.removeAttribute('src');
        el.load(); // aborts the transfer
        complete();
      },
    };
    el.addEventListener('ended', onEnded);
    el.addEventListener('error', onError);
    el.addEventListener('waiting', onStall);
    el.addEventListener('stalled', onStall);
    el.addEventListener('playing', clearStall);
    el.addEventListener('timeupdate', clearStall);
    let started: Promise<void> | undefined;
    try {
      started = el.play();
    } catch (error) {
      void failWith('play-rejected', error);
      return;
    }
    void started?.catch((error: unknown) => {
      void failWith('play-rejected', error);
    });
  });
}

// ---- URL and bytes ----

async function playUrl(payload: UrlPayload, options: PlayOptions): Promise<void> {
  const url = payload.url;
  if (!isValidAudioUrl(url)) throw new Error('Invalid audio URL');
  stopCurrent();
  cancelSpeech();
  const seq = ++sequence;
  const permissions = options.permissions ?? [];
  const networkAccess = networkAccessFromPermissions(permissions);
  let sessionId: string | null = null;
  let completed = false;
  let resolvePreparing: (() => void) | null = null;
  const release = (id: string) => void invoke('extension_release_audio_media_url', { id }).catch(() => {});
  const preparingRecord: Playback = {
    kind: 'audio-url',
    text: null,
    url,
    seq,
    cancel: () => {
      completed = true;
      if (sessionId) release(sessionId);
      resolvePreparing?.();
    },
  };
  current = preparingRecord;
  let prepared: PreparedAudioMedia;
  const cancelled = new Promise<'cancelled'>((resolve) => {
    resolvePreparing = () => resolve('cancelled');
  });
  try {
    const preparing = invoke<PreparedAudioMedia>('extension_prepare_audio_media_url', { url, networkAccess });
    const answer = await Promise.race([preparing, cancelled]);
    if (answer === 'cancelled') {
      // Stopped while preparing: the session goes as soon as the prepare answers.
      void preparing.then((late) => release(late.id), () => {});
      return;
    }
    prepared = answer;
  } catch (error) {
    if (completed) return;
    clearIfCurrent(seq);
    console.error('[audio.play] media prepare failed', {
      kind: 'audio-url',
      url: urlSummary(url),
      networkAccessMode: networkAccess.mode,
      permissionCount: permissions.length,
      error: errorSummary(error),
    });
    throw error instanceof Error ? error : new Error(networkErrorMessage(error));
  }
  if (completed || current?.seq !== seq) {
    release(prepared.id);
    return;
  }
  sessionId = prepared.id;
  const id = prepared.id;
  return playElement({
    kind: 'audio-url',
    src: prepared.url,
    displayUrl: url,
    seq,
    cleanup: () => release(id),
    readFailure: () => invoke('extension_get_audio_media_error', { id }),
  });
}

function playBytes(payload: BytesPayload): Promise<void> {
  const blob = new Blob([payload.bytes as BlobPart], { type: payload.mime });
  const objectUrl = URL.createObjectURL(blob);
  stopCurrent();
  cancelSpeech();
  const seq = ++sequence;
  return playElement({
    kind: 'audio-bytes',
    src: objectUrl,
    displayUrl: objectUrl,
    seq,
    cleanup: () => URL.revokeObjectURL(objectUrl),
  });
}

// ---- the facade's operations ----

export async function playAudio(kind: string, payload: unknown, options: PlayOptions = {}): Promise<void> {
  const fields = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
  switch (kind) {
    case 'speech-synthesis':
      return playSpeech(fields as unknown as SpeechPayload);
    case 'audio-url':
      return playUrl({ url: fields.url as string }, options);
    case 'audio-bytes':
      return playBytes(fields as unknown as BytesPayload);
    default:
      throw new Error(`audio.play('${kind}') is not implemented.`);
  }
}

export function stopAudio(): void {
  stopCurrent();
}

export function getCurrentPlaybackState(): PlaybackState {
  if (!current) return { speaking: false, kind: null, text: null, url: null };
  return { speaking: true, kind: current.kind, text: current.text, url: current.url };
}

export async function debugPrepareAudioMediaUrl(url: string, options: PlayOptions = {}): Promise<DebugPrepared> {
  if (!isValidAudioUrl(url)) throw new Error('Invalid audio URL');
  const networkAccess = networkAccessFromPermissions(options.permissions ?? []);
  const prepared = await invoke<PreparedAudioMedia>('extension_prepare_audio_media_url', { url, networkAccess });
  await invoke('extension_release_audio_media_url', { id: prepared.id }).catch(() => {});
  return { proxyUrl: prepared.url, expiresAtMs: prepared.expiresAtMs };
}

export function resetAudioPlayerForTests(): void {
  current = null;
  sequence = 0;
  voiceCache = null;
  voiceListenerInstalled = false;
}
