// A stream of server-sent events carrying JSON (the streamed answers of chat
// servers), read by the host for an extension: the host splits the events,
// parses their JSON and hands over only the fields the extension picked.
// Parsing thousands of small events inside the sandbox's interpreter would
// cost it many times what the answer's transfer costs.

/** What to take out of each event: field name → dotted path ("choices.0.delta.content"). */
export interface EventPick {
  fields: Record<string, string>;
  /** The data of the event that ends the stream ("[DONE]"). */
  stop?: string;
}

/**
 * The picked fields of the events complete so far: text values joined in
 * order, any other value the first one met (an error object).
 */
export interface EventBatch {
  fields: Record<string, unknown>;
  events: number;
  /** The stop event came: later events were not read. */
  stopped?: true;
  /** An event held no JSON: later events were not read. */
  malformed?: true;
}

export function eventPickOf(params: unknown): EventPick {
  const pick = params && typeof params === 'object' ? (params as { pick?: unknown }).pick : undefined;
  const raw = pick && typeof pick === 'object' ? (pick as { fields?: unknown; stop?: unknown }) : {};
  const fields: Record<string, string> = {};
  if (raw.fields && typeof raw.fields === 'object') {
    for (const [name, path] of Object.entries(raw.fields as Record<string, unknown>)) if (typeof path === 'string') fields[name] = path;
  }
  return { fields, ...(typeof raw.stop === 'string' ? { stop: raw.stop } : {}) };
}

function valueAt(value: unknown, keys: readonly string[]): unknown {
  let current = value;
  for (const key of keys) {
    if (current === null || typeof current !== 'object') return undefined;
    current = (current as Record<string, unknown>)[key];
  }
  return current;
}

export class EventStreamProjector {
  private pending = '';
  private data: string[] = [];
  private over = false;
  private readonly stop: string | undefined;
  // The paths cut once: they are followed in every event.
  private readonly paths: Array<[name: string, keys: string[]]>;

  constructor(pick: EventPick) {
    this.stop = pick.stop;
    this.paths = Object.entries(pick.fields).map(([name, path]) => [name, path.split('.')]);
  }

  /** Takes the next decoded text (`end` at the end of the body); answers what its complete events hold. */
  take(text: string, end = false): EventBatch {
    const batch: EventBatch = { fields: {}, events: 0 };
    if (this.over) return batch;
    // Lines are found by scanning rather than splitting: a long answer has thousands.
    const buffer = end && !(this.pending + text).endsWith('\n') ? `${this.pending}${text}\n` : this.pending + text;
    let start = 0;
    for (let cut = buffer.indexOf('\n'); cut >= 0; cut = buffer.indexOf('\n', start)) {
      const lineEnd = cut > start && buffer.charCodeAt(cut - 1) === 13 ? cut - 1 : cut;
      if (lineEnd === start) this.dispatch(batch);
      else if (buffer.startsWith('data:', start)) this.data.push(buffer.slice(start + (buffer.charCodeAt(start + 5) === 32 ? 6 : 5), lineEnd));
      start = cut + 1;
      if (this.over) return batch;
    }
    this.pending = buffer.slice(start);
    if (end) this.dispatch(batch);
    return batch;
  }

  private dispatch(batch: EventBatch): void {
    if (this.data.length === 0) return;
    const data = this.data.length === 1 ? this.data[0] : this.data.join('\n');
    this.data = [];
    batch.events++;
    if (this.stop !== undefined && data === this.stop) {
      this.over = true;
      batch.stopped = true;
      return;
    }
    let event: unknown;
    try {
      event = JSON.parse(data);
    } catch {
      this.over = true;
      batch.malformed = true;
      return;
    }
    for (const [name, keys] of this.paths) {
      const value = valueAt(event, keys);
      if (value === undefined || value === null) continue;
      const earlier = batch.fields[name];
      if (typeof value === 'string') batch.fields[name] = typeof earlier === 'string' ? earlier + value : value;
      else if (earlier === undefined) batch.fields[name] = value;
    }
  }
}
