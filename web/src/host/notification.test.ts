// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeTransport } from './fakeTransport';
import {
  batch,
  cancel,
  checkPermissions,
  createChannel,
  isPermissionGranted,
  NOTIFICATION_ACTION_EVENT,
  NOTIFICATION_CLOSED_EVENT,
  onAction,
  onClosed,
  registerActionTypes,
  removeActive,
  sendNotification,
} from './notification';
import { setTransport } from './transport';

afterEach(() => setTransport(null));

describe('notification', () => {
  it('maps each function to its host command and arguments', async () => {
    const host = fakeTransport((cmd) =>
      cmd.endsWith('|notify') ? 3 : cmd.endsWith('|batch') ? [4, 5] : cmd.endsWith('|check_permissions') ? 'granted' : true,
    );
    setTransport(host);
    await expect(isPermissionGranted()).resolves.toBe(true);
    await expect(checkPermissions()).resolves.toBe('granted');
    await expect(sendNotification('Done')).resolves.toBe(3);
    await sendNotification({ title: 'Later', schedule: { at: new Date(1700000000000) } });
    await expect(batch([{ title: 'a' }, { title: 'b', id: 5 }])).resolves.toEqual([4, 5]);
    await cancel([4]);
    await removeActive();
    await createChannel({ id: 'quiet', name: 'Quiet', importance: 2 });
    await registerActionTypes([{ id: 'reply', actions: [{ id: 'copy', title: 'Copy' }] }]);
    expect(host.calls).toEqual([
      { cmd: 'plugin:notification|is_permission_granted', args: {} },
      { cmd: 'plugin:notification|check_permissions', args: {} },
      { cmd: 'plugin:notification|notify', args: { title: 'Done' } },
      { cmd: 'plugin:notification|notify', args: { title: 'Later', schedule: { at: 1700000000000 } } },
      { cmd: 'plugin:notification|batch', args: { notifications: [{ title: 'a' }, { title: 'b', id: 5 }] } },
      { cmd: 'plugin:notification|cancel', args: { ids: [4] } },
      { cmd: 'plugin:notification|remove_active', args: {} },
      { cmd: 'plugin:notification|create_channel', args: { id: 'quiet', name: 'Quiet', importance: 2 } },
      {
        cmd: 'plugin:notification|register_action_types',
        args: { types: [{ id: 'reply', actions: [{ id: 'copy', title: 'Copy' }] }] },
      },
    ]);
  });

  it('subscribes the window before it listens, and delivers action and close events', async () => {
    const host = fakeTransport();
    setTransport(host);
    const actions = vi.fn();
    const closes = vi.fn();
    const stop = await onAction(actions);
    await onClosed(closes);
    expect(host.calls.map((c) => c.cmd)).toEqual([
      'plugin:notification|register_listener',
      'plugin:notification|register_listener',
    ]);
    host.fire(NOTIFICATION_ACTION_EVENT, { id: 3, actionId: 'copy', actionTypeId: 'reply' });
    host.fire(NOTIFICATION_CLOSED_EVENT, { id: 3, reason: 'dismissed' });
    expect(actions).toHaveBeenCalledWith({ id: 3, actionId: 'copy', actionTypeId: 'reply' });
    expect(closes).toHaveBeenCalledWith({ id: 3, reason: 'dismissed' });
    stop();
    host.fire(NOTIFICATION_ACTION_EVENT, { id: 4, actionId: 'copy' });
    expect(actions).toHaveBeenCalledTimes(1);
  });

  it('rejects with the host error', async () => {
    setTransport(fakeTransport(() => new Error('no notification server on the session bus')));
    await expect(sendNotification('x')).rejects.toBe('no notification server on the session bus');
  });
});
