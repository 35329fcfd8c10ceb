// Server-sent events read from a byte stream: lines are cut on newline bytes
// before decoding, so a character split across chunks stays whole.

interface ByteReader {
  read(): Promise<{ done: boolean; value?: ArrayLike<number> }>;
  cancel(): Promise<void>;
}

function decode(bytes: number[]): string {
  return velnor.utf8.decode(bytes);
}

/** Calls `onData` with each event's data; it answers false to stop reading. */
export async function readServerSentEvents(reader: ByteReader, onData: (data: string) => Promise<boolean>): Promise<void> {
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
    const chunk = part.value ?? [];
    for (let i = 0; i < chunk.length; i++) {
      if (chunk[i] !== 10) {
        pending.push(chunk[i]);
        continue;
      }
      const text = decode(pending);
      pending = [];
      if (!(await line(text))) {
        await reader.cancel();
        return;
      }
    }
  }
  if (pending.length) await line(decode(pending));
  await dispatch();
}
