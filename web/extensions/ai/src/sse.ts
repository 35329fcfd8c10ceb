// Server-sent events read from a byte stream: lines are cut on newline bytes
// before decoding, so a character split across chunks stays whole.

interface ByteReader {
  read(): Promise<{ done: boolean; value?: ArrayLike<number> }>;
  cancel(): Promise<void>;
}

function decode(bytes: number[]): string {
  return velnor.utf8.decode(bytes);
}

/**
 * Calls `onData` with each event's data (it answers false to stop reading) and
 * `onChunkRead` once the events of a chunk are handled.
 */
export async function readServerSentEvents(
  reader: ByteReader,
  onData: (data: string) => Promise<boolean>,
  onChunkRead: () => Promise<void>,
): Promise<void> {
  let pending: number[] = [];
  let data: string[] = [];
  const dispatch = async (): Promise<boolean> => {
    if (data.length === 0) return true;
    const text = data.join('\n');
    data = [];
    return onData(text);
  };
  const line = async (raw: string): Promise<boolean> => {
    const text = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (text === '') return dispatch();
    if (text.startsWith('data:')) data.push(text.slice(text.startsWith('data: ') ? 6 : 5));
    return true;
  };
  for (;;) {
    const part = await reader.read();
    if (part.done) break;
    const chunk = Array.from(part.value ?? []);
    let start = 0;
    for (let end = chunk.indexOf(10); end >= 0; end = chunk.indexOf(10, start)) {
      const text = decode(pending.length ? pending.concat(chunk.slice(start, end)) : chunk.slice(start, end));
      pending = [];
      start = end + 1;
      if (!(await line(text))) {
        await reader.cancel();
        await onChunkRead();
        return;
      }
    }
    if (start < chunk.length) pending = pending.concat(chunk.slice(start));
    await onChunkRead();
  }
  if (pending.length) await line(decode(pending));
  await dispatch();
  await onChunkRead();
}
