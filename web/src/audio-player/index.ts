// The audio player's facade: its five operations, with the player module
// loaded on first use.
import type { AudioPlayer, AudioSource } from '../extension-host/sandbox/methods';
import type { DebugPrepared, PlaybackState, PlayOptions, VoiceRecord } from './player';

export type { DebugPrepared, PlaybackKind, PlaybackState, PlayOptions, VoiceRecord } from './player';

let loaded: typeof import('./player') | null = null;
let loading: Promise<typeof import('./player')> | null = null;

function player(): Promise<typeof import('./player')> {
  loading ??= import('./player').then((module) => (loaded = module));
  return loading;
}

export async function playAudio(kind: string, payload: unknown, options: PlayOptions = {}): Promise<void> {
  return (await player()).playAudio(kind, payload, options);
}

/** Stops the current playback; nothing plays before the module has loaded. */
export function stopAudio(): void {
  loaded?.stopAudio();
}

export function getCurrentPlaybackState(): PlaybackState {
  return loaded?.getCurrentPlaybackState() ?? { speaking: false, kind: null, text: null, url: null };
}

export async function listVoices(): Promise<VoiceRecord[]> {
  return (await player()).listVoices();
}

export async function debugPrepareAudioMediaUrl(url: string, options: PlayOptions = {}): Promise<DebugPrepared> {
  return (await player()).debugPrepareAudioMediaUrl(url, options);
}

/** The operations as the command bus's `audio` area. */
export const audioCommandService = {
  playAudio: (kind: unknown, payload: unknown, options: unknown) =>
    playAudio(String(kind), payload, (options ?? {}) as PlayOptions),
  stopAudio: () => stopAudio(),
  getCurrentPlaybackState: () => getCurrentPlaybackState(),
  debugPrepareAudioMediaUrl: (url: unknown, options: unknown) =>
    debugPrepareAudioMediaUrl(String(url), (options ?? {}) as PlayOptions),
};

/** The kind and payload of an extension's audio request. */
export function playbackOfSource(source: AudioSource): { kind: string; payload: Record<string, unknown> } {
  switch (source.kind) {
    case 'audio-url':
      return { kind: 'audio-url', payload: { url: source.url } };
    case 'audio-bytes':
      return { kind: 'audio-bytes', payload: { bytes: source.bytes ?? new Uint8Array(), mime: source.mimeType ?? 'application/octet-stream' } };
    default: {
      const { kind, ...speech } = source;
      return { kind, payload: speech };
    }
  }
}

/** The player as the extension host's `audio.play`, `audio.stop` and voice list. */
export const extensionAudioPlayer: AudioPlayer = {
  play: (source, options) => {
    const { kind, payload } = playbackOfSource(source);
    return playAudio(kind, payload, { permissions: options.permissions });
  },
  stop: () => stopAudio(),
  listVoices: () => listVoices(),
};
