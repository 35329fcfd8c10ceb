// The result cards' audio: a controller per service that plays pronunciation
// addresses with that service's permissions, and the notice a failed playback
// or link shows.
import { getCurrentPlaybackState, playAudio, stopAudio } from '../../audio-player';
import { notifyUserError } from '../../shell/notify/notify-user-error';
import type { AudioController } from './ResultContent';

type PermissionsLookup = (extensionId: string) => readonly string[];

let lookupPermissions: PermissionsLookup = () => [];
const controllers = new Map<string, AudioController>();

/** Where a card's service permissions come from (the extension catalogue of this window). */
export function setCardPermissionsLookup(lookup: PermissionsLookup): void {
  lookupPermissions = lookup;
  controllers.clear();
}

/** One controller per service, kept so that cards do not re-render for a new one. */
export function cardAudioController(extensionId: string): AudioController {
  let controller = controllers.get(extensionId);
  if (!controller) {
    controller = {
      // Read at play time: a service's permissions can change while its card shows.
      play: (url) => playAudio('audio-url', { url }, { permissions: [...lookupPermissions(extensionId)] }),
      stop: () => stopAudio(),
      getCurrentUrl: () => {
        const state = getCurrentPlaybackState();
        return state.kind === 'audio-url' ? state.url : null;
      },
    };
    controllers.set(extensionId, controller);
  }
  return controller;
}

const POLICY_MESSAGE = /^Network request was blocked by the native network policy/;

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : '';
}

/** A card action failed: the network policy's own message, else the generic error notice. */
export function notifyCardActionError(
  error: unknown,
  context: { kind: 'external-link' | 'audio'; target: string },
  t: (key: string) => string,
): void {
  const message = messageOf(error);
  if (context.kind === 'audio') {
    if (POLICY_MESSAGE.test(message)) notifyUserError(message, { dedupeKey: 'translation-result-playback-error' });
    else notifyUserError(t('common.feedback.error'), { dedupeKey: 'translation-result-playback-error' });
    return;
  }
  notifyUserError(t('common.feedback.error'), { dedupeKey: 'translation-result-open-link-error' });
}

export function resetCardAudioForTests(): void {
  lookupPermissions = () => [];
  controllers.clear();
}
