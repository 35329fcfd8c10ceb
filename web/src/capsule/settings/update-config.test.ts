import { beforeEach, describe, expect, it, vi } from 'vitest';

import { installMockHost } from '../../shell/testing/mock-transport';
import { hooksConfigOf, resolveConfig } from '../config';
import { opacityOfSlider, readPointerAwayDelay, sliderOfOpacity, updateCapsuleConfig } from './update-config';

let stored: unknown = null;
vi.mock('../../shell/store/settings-store', () => ({
  storeGet: () => stored,
  storeSet: async (_key: string, value: unknown) => void (stored = value),
}));

beforeEach(() => {
  stored = { position: 'above' };
});

describe('capsule settings', () => {
  it('stores a typed pointer-away delay and pushes the hooks configuration again', async () => {
    const host = installMockHost('main', { set_capsule_hooks_config: () => null });
    const delay = readPointerAwayDelay('25000');
    expect(delay).toBe(25000);
    await updateCapsuleConfig({ pointerAwayDismissDelay: delay!, presetTriggers: { ctrlC: true, ctrlX: true, ctrlA: true } });
    expect(stored).toMatchObject({ pointerAwayDismissDelay: 25000, position: 'above', mouseDoubleClickEnabled: true });
    const pushed = host.callsOf('set_capsule_hooks_config')[0].config as { trigger_keys: string[] };
    expect(pushed.trigger_keys).toEqual(['Ctrl+C', 'Ctrl+X', 'Ctrl+A']);
  });

  it.each([['499'], ['30001'], [''], ['12.5'], ['abc']])('refuses the delay %j', (input) => {
    expect(readPointerAwayDelay(input)).toBeNull();
  });

  it('reads defaults for null and unknown size presets', () => {
    expect(resolveConfig(null)).toMatchObject({ enabled: true, position: 'below', pointerAwayDismissDelay: 3000, capsuleTheme: 'dark' });
    expect(resolveConfig({ capsuleSizePreset: 'huge' }).capsuleSizePreset).toBe('default');
    expect(hooksConfigOf(resolveConfig(null)).trigger_keys).toEqual([]);
  });

  it.each([
    [1, 0],
    [0.65, 35],
    [0.3, 70],
  ])('shows opacity %f as %i %% transparency and writes it back', (opacity, slider) => {
    expect(sliderOfOpacity(opacity)).toBe(slider);
    expect(opacityOfSlider(slider)).toBeCloseTo(opacity);
  });

  it('keeps the slider within 0 to 70 in steps of 5', () => {
    expect(opacityOfSlider(90)).toBeCloseTo(0.3);
    expect(opacityOfSlider(12)).toBeCloseTo(0.9);
  });
});
