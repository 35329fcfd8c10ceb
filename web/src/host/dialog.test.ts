// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { ask, confirm, message, open, save } from './dialog';
import { fakeTransport } from './fakeTransport';
import { setTransport } from './transport';

afterEach(() => setTransport(null));

describe('dialog', () => {
  it('sends a message with its options and resolves with the chosen button', async () => {
    const host = fakeTransport(() => 'Replace');
    setTransport(host);
    await expect(message('File exists', { title: 'Velnor', kind: 'warning', buttons: ['Keep', 'Replace'] })).resolves.toBe(
      'Replace',
    );
    expect(host.calls).toEqual([
      {
        cmd: 'plugin:dialog|message',
        args: { message: 'File exists', title: 'Velnor', kind: 'warning', buttons: ['Keep', 'Replace'] },
      },
    ]);
  });

  it.each([
    [ask, 'YesNo', 'Yes', true],
    [ask, 'YesNo', 'No', false],
    [confirm, 'OkCancel', 'Ok', true],
    [confirm, 'OkCancel', 'Cancel', false],
  ] as const)('%o asks with %s and reads %s as %s', async (fn, buttons, chosen, expected) => {
    const host = fakeTransport(() => chosen);
    setTransport(host);
    await expect(fn('Sure?', { kind: 'info' })).resolves.toBe(expected);
    expect(host.calls[0].args).toEqual({ message: 'Sure?', kind: 'info', buttons });
  });

  it('opens and saves with the given options and passes null through', async () => {
    const host = fakeTransport((cmd) => (cmd === 'plugin:dialog|open' ? ['/a', '/b'] : null));
    setTransport(host);
    const filters = [{ name: 'Images', extensions: ['png'] }];
    await expect(open({ multiple: true, filters, defaultPath: '/home' })).resolves.toEqual(['/a', '/b']);
    await expect(save({ title: 'Export' })).resolves.toBeNull();
    expect(host.calls).toEqual([
      { cmd: 'plugin:dialog|open', args: { multiple: true, filters, defaultPath: '/home' } },
      { cmd: 'plugin:dialog|save', args: { title: 'Export' } },
    ]);
  });
});
