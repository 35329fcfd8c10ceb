import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeTransport } from '../../host/fakeTransport';
import { setTransport } from '../../host/transport';
import { withClipboardImport } from './clipboard';

afterEach(() => setTransport(null));

function hostOffering(payload: unknown, deleteFails = false) {
  const transport = fakeTransport((cmd) => {
    if (cmd === 'read_clipboard_import_payload') return payload;
    if (cmd === 'delete_temp_file' && deleteFails) return new Error('delete /tmp/x: busy');
    return null;
  });
  setTransport(transport);
  return transport;
}

const deletes = (transport: ReturnType<typeof hostOffering>) =>
  transport.calls.filter((c) => c.cmd === 'delete_temp_file').map((c) => c.args);

describe('clipboard import', () => {
  const bitmap = { kind: 'bitmap', path: '/tmp/velnor-0/ocr-clipboard-a.bmp' };

  it('deletes the temporary bitmap after the import has used it', async () => {
    const transport = hostOffering(bitmap);
    const seen: string[] = [];
    const result = await withClipboardImport((payload) => {
      seen.push(payload.kind === 'bitmap' ? payload.path : payload.kind);
      expect(deletes(transport)).toEqual([]);
      return 'recognised';
    });
    expect(result).toBe('recognised');
    expect(seen).toEqual([bitmap.path]);
    expect(deletes(transport)).toEqual([{ path: bitmap.path }]);
  });

  it('deletes it when the import fails too, and keeps the import error', async () => {
    const transport = hostOffering(bitmap, true);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(withClipboardImport(async () => Promise.reject(new Error('ocr failed')))).rejects.toThrow('ocr failed');
    expect(deletes(transport)).toEqual([{ path: bitmap.path }]);
    expect(warn).toHaveBeenCalledWith('[clipboard-import] temporary bitmap not deleted:', 'delete /tmp/x: busy');
    warn.mockRestore();
  });

  it.each([
    [{ kind: 'files', paths: ['/home/u/a.png'] }],
    [{ kind: 'empty' }],
  ])('never deletes what it did not create: %j', async (payload) => {
    const transport = hostOffering(payload);
    await withClipboardImport((given) => expect(given).toEqual(payload));
    expect(deletes(transport)).toEqual([]);
  });
});
