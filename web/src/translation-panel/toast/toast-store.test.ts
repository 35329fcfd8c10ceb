import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../host';
import { fakeTransport } from '../../host/fakeTransport';
import { handleShowToast, setActiveLightWindowOwnerRoute, showToastWindow, useToastStore } from './toast-store';

afterEach(() => setActiveLightWindowOwnerRoute(null));

describe('toast routing', () => {
  it('keeps the newest toast and counts every one', () => {
    const before = useToastStore.getState().version;
    handleShowToast({ message: 'one', level: 'info' });
    handleShowToast({ message: 'two', level: 'info' });
    expect(useToastStore.getState()).toMatchObject({ payload: { message: 'two' }, version: before + 2 });
  });

  it('leaves the toast to the mini panel when it takes it', () => {
    const before = useToastStore.getState().version;
    setActiveLightWindowOwnerRoute(() => true);
    handleShowToast({ message: 'mini', level: 'info' });
    expect(useToastStore.getState().version).toBe(before);
  });

  it('sends the toast with the cursor and swallows failures', async () => {
    setTransport(fakeTransport((cmd) => (cmd === 'get_cursor_info' ? { x: 1, y: 2 } : null)));
    const execute = vi.fn(async () => {
      throw new Error('refused');
    });
    await expect(showToastWindow({ message: 'hi', level: 'warning' }, execute)).resolves.toBeUndefined();
    expect(execute).toHaveBeenCalledWith('window.showToast', { message: 'hi', level: 'warning', cursor: { x: 1, y: 2 } });
  });
});
