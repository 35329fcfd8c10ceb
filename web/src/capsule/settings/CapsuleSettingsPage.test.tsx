// The capsule page's number fields against the real settings store: typed
// digits are kept as typed, checked once on commit, and clamped with a message.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { setTransport } from '../../host';
import { initI18n } from '../../shell/i18n';
import { storeGet } from '../../shell/store';
import { startShellHost, type ShellHost } from '../../shell/testing/shell-host';
import { resolveConfig, type CapsuleConfig } from '../config';
import { CapsuleSettingsPage } from './CapsuleSettingsPage';
import { capsuleOffsetLimits } from './update-config';

let host: ShellHost;
beforeAll(() => initI18n('en'));
beforeEach(async () => {
  host = await startShellHost();
  host.handle('set_capsule_hooks_config', () => null);
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

const stored = (key: keyof CapsuleConfig) => resolveConfig(storeGet('capsule.config'))[key];

function openSettingsTab() {
  render(<CapsuleSettingsPage />);
  fireEvent.click(screen.getByRole('tab', { name: 'Settings' }));
}

/** Lets every pending store write and its echo land. */
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

describe('capsule position offsets', () => {
  it.each([
    ['at once', 0],
    ['with the store answering between keys', 1],
    ['slowly', 3],
  ])('keep typed digits in their order when typed %s', async (_rhythm, pausesPerKey) => {
    const user = userEvent.setup();
    openSettingsTab();
    const field = screen.getByLabelText('Horizontal offset (px)') as HTMLInputElement;
    await user.clear(field);
    for (const key of '-123') {
      await user.type(field, key);
      for (let pause = 0; pause < pausesPerKey; pause += 1) await settle();
      expect(stored('positionOffsetX')).toBe(0);
    }
    expect(field.value).toBe('-123');
    await user.tab();
    await waitFor(() => expect(stored('positionOffsetX')).toBe(-123));
    expect(field.value).toBe('-123');
  });

  it('clamps an offset that would put the capsule off the screen, and says so', async () => {
    const user = userEvent.setup();
    openSettingsTab();
    const limit = capsuleOffsetLimits().positionOffsetY;
    const field = screen.getByLabelText('Vertical offset (px)') as HTMLInputElement;
    await user.clear(field);
    await user.type(field, '99999999999999999999{Enter}');
    await waitFor(() => expect(stored('positionOffsetY')).toBe(limit));
    expect(field.value).toBe(String(limit));
    expect(screen.getByRole('alert').textContent).toBe(`Out of range: set to ${limit} (allowed ${-limit} to ${limit})`);
  });

  it('refuses a text that is no number, keeping it for correction and saving nothing', async () => {
    const user = userEvent.setup();
    openSettingsTab();
    const field = screen.getByLabelText('Horizontal offset (px)') as HTMLInputElement;
    await user.clear(field);
    await user.type(field, '12a{Enter}');
    expect(screen.getByRole('alert').textContent).toBe('Enter a number');
    expect(field.value).toBe('12a');
    expect(field.getAttribute('aria-invalid')).toBe('true');
    await settle();
    expect(stored('positionOffsetX')).toBe(0);
    expect(host.callsOf('set_capsule_hooks_config')).toEqual([]);
  });
});

describe('pointer-away hide delay', () => {
  it.each([
    ['too short', '20', 500],
    ['too long', '99999999999999999999', 30000],
  ])('a delay %s is clamped with a message', async (_what, typed, saved) => {
    const user = userEvent.setup();
    openSettingsTab();
    const field = screen.getByLabelText('Pointer-away hide delay (ms)') as HTMLInputElement;
    await user.clear(field);
    await user.type(field, `${typed}{Enter}`);
    await waitFor(() => expect(stored('pointerAwayDismissDelay')).toBe(saved));
    expect(screen.getByRole('alert').textContent).toBe(`Out of range: set to ${saved} (allowed 500 to 30000)`);
  });

  it('clearing the field keeps the old delay', async () => {
    const user = userEvent.setup();
    openSettingsTab();
    const field = screen.getByLabelText('Pointer-away hide delay (ms)') as HTMLInputElement;
    const before = field.value;
    await user.clear(field);
    await user.tab();
    expect(field.value).toBe(before);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
