import { beforeEach, describe, expect, it, vi } from 'vitest';

const player = vi.hoisted(() => ({
  playAudio: vi.fn(async () => undefined),
  stopAudio: vi.fn(),
  getCurrentPlaybackState: vi.fn(() => ({ speaking: false, kind: null, text: null, url: null }) as Record<string, unknown>),
}));
vi.mock('../../audio-player', () => player);
const notify = vi.hoisted(() => ({ notifyUserError: vi.fn() }));
vi.mock('../../shell/notify/notify-user-error', () => notify);

import { cardAudioController, notifyCardActionError, resetCardAudioForTests, setCardPermissionsLookup } from './card-audio';

beforeEach(() => {
  resetCardAudioForTests();
  vi.clearAllMocks();
});

describe('card audio', () => {
  it('plays with the service’s permissions as they are when pressed, and names the URL that plays', async () => {
    let permissions = ['network'];
    setCardPermissionsLookup((id) => (id === 'svc' ? permissions : []));
    const controller = cardAudioController('svc');
    expect(cardAudioController('svc')).toBe(controller);
    await controller.play('https://a.example/w.mp3');
    expect(player.playAudio).toHaveBeenLastCalledWith('audio-url', { url: 'https://a.example/w.mp3' }, { permissions: ['network'] });
    permissions = [];
    await controller.play('https://a.example/w.mp3');
    expect(player.playAudio).toHaveBeenLastCalledWith('audio-url', { url: 'https://a.example/w.mp3' }, { permissions: [] });
    player.getCurrentPlaybackState.mockReturnValue({ speaking: true, kind: 'audio-url', text: null, url: 'https://a.example/w.mp3' });
    expect(controller.getCurrentUrl()).toBe('https://a.example/w.mp3');
    player.getCurrentPlaybackState.mockReturnValue({ speaking: true, kind: 'speech-synthesis', text: 'x', url: null });
    expect(controller.getCurrentUrl()).toBeNull();
  });

  it('a refused playback shows the policy message; others the generic notice', () => {
    const t = (key: string) => `t:${key}`;
    const policy = new Error('Network request was blocked by the native network policy.\nRequest: https://a.example/w.mp3');
    notifyCardActionError(policy, { kind: 'audio', target: 'https://a.example/w.mp3' }, t);
    expect(notify.notifyUserError).toHaveBeenLastCalledWith(policy.message, { dedupeKey: 'translation-result-playback-error' });
    notifyCardActionError(new Error('Audio playback failed'), { kind: 'audio', target: 'u' }, t);
    expect(notify.notifyUserError).toHaveBeenLastCalledWith('t:common.feedback.error', { dedupeKey: 'translation-result-playback-error' });
    notifyCardActionError(new Error('x'), { kind: 'external-link', target: 'u' }, t);
    expect(notify.notifyUserError).toHaveBeenLastCalledWith('t:common.feedback.error', { dedupeKey: 'translation-result-open-link-error' });
  });
});
