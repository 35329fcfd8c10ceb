// Server-sent events read from a response body as text; the host decodes the
// bytes, so a character split across chunks arrives whole.

interface TextReader {
  read(): Promise<{ done: boolean; value?: string }>;
  cancel(): Promise<void>;
}

/**
 * Calls `onData` with each event's data (it answers false to stop reading) and
 * `onChunkRead` once the events of a chunk are handled.
 */
export async function readServerSentEvents(
  reader: TextReader,
  onData: (data: string) => boolean,
  onChunkRead: () => Promise<void>,
): Promise<void> {
  let pending = '';
  let data: string[] = [];
  // Lines are handled synchronously: an await per line would cost a job each.
  const dispatch = (): boolean => {
    if (data.length === 0) return true;
    const text = data.join('\n');
    data = [];
    return onData(text);
  };
  const line = (raw: string): boolean => {
    const text = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (text === '') return dispatch();
    if (text.startsWith('data:')) data.push(text.slice(text.startsWith('data: ') ? 6 : 5));
    return true;
  };
  for (;;) {
    const part = await reader.read();
    if (part.done) break;
    const lines = (pending + (part.value ?? '')).split('\n');
    pending = lines.pop()!;
    for (const text of lines) {
      if (!line(text)) {
        await reader.cancel();
        await onChunkRead();
        return;
      }
    }
    await onChunkRead();
  }
  if (pending) line(pending);
  dispatch();
  await onChunkRead();
}
