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

export interface ProjectorMark {
  pending: string;
  data: string | null;
  moreData: string[] | null;
  over: boolean;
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

function valueAt(value: unknown, keys: ReadonlyArray<string | number>): unknown {
  let current = value;
  for (const key of keys) {
    // Own fields only: a path naming an inherited one (`constructor`) finds nothing.
    if (current === null || typeof current !== 'object' || !Object.hasOwn(current, key)) return undefined;
    current = (current as Record<string | number, unknown>)[key];
  }
  return current;
}

// An index into an array is followed as a number, which an array looks up
// faster; an object finds the same property either way.
const keyOf = (key: string): string | number => (/^(0|[1-9]\d{0,8})$/.test(key) ? Number(key) : key);

export class EventStreamProjector {
  private pending = '';
  // The data lines of the event being read: the first, and any after it.
  private data: string | null = null;
  private moreData: string[] | null = null;
  private over = false;
  private readonly stop: string | undefined;
  private readonly names: string[];
  // The paths cut once: they are followed in every event.
  private readonly paths: Array<Array<string | number>>;
  // What the events read since the last flush hold: values per picked field,
  // put into the batch once, when it is flushed.
  private batch: EventBatch = { fields: {}, events: 0 };
  private values: unknown[];

  constructor(pick: EventPick) {
    this.stop = pick.stop;
    this.names = Object.keys(pick.fields);
    this.paths = Object.values(pick.fields).map((path) => path.split('.').map(keyOf));
    this.values = new Array(this.paths.length);
  }

  /** Takes the next decoded text (`end` at the end of the body); answers what its complete events hold. */
  take(text: string, end = false): EventBatch {
    this.feed(text, end);
    return this.flush();
  }

  /**
   * Reads the next decoded text (`end` at the end of the body) into the batch
   * being gathered: text split anywhere gathers what it would in one piece.
   */
  feed(text: string, end = false): void {
    const batch = this.batch;
    if (this.over) return;
    let buffer = this.pending ? this.pending + text : text;
    if (end && !buffer.endsWith('\n')) buffer += '\n';
    // Lines are found by scanning rather than splitting: a long answer has thousands.
    let start = 0;
    for (let cut = buffer.indexOf('\n'); cut >= 0 && !this.over; cut = buffer.indexOf('\n', start)) {
      const lineEnd = cut > start && buffer.charCodeAt(cut - 1) === 13 ? cut - 1 : cut;
      if (lineEnd === start) this.dispatch(batch);
      else if (buffer.startsWith('data:', start)) this.addData(buffer.slice(start + (buffer.charCodeAt(start + 5) === 32 ? 6 : 5), lineEnd));
      start = cut + 1;
    }
    this.pending = this.over ? '' : buffer.slice(start);
    if (end) this.dispatch(batch);
  }

  /** The batch gathered since the last flush; the next one starts empty. */
  flush(): EventBatch {
    const batch = this.batch;
    const values = this.values;
    this.batch = { fields: {}, events: 0 };
    this.values = new Array(this.paths.length);
    for (let i = 0; i < values.length; i++) if (values[i] !== undefined) batch.fields[this.names[i]] = values[i];
    return batch;
  }

  /** True once the stop event or a malformed one came: nothing after it is read. */
  get ended(): boolean {
    return this.over;
  }

  /** Where the reading stands, for `restore`; what was gathered since the last flush is not part of it. */
  mark(): ProjectorMark {
    return { pending: this.pending, data: this.data, moreData: this.moreData && [...this.moreData], over: this.over };
  }

  /** Goes back to `mark`, dropping what was gathered since the last flush. */
  restore(mark: ProjectorMark): void {
    this.pending = mark.pending;
    this.data = mark.data;
    this.moreData = mark.moreData && [...mark.moreData];
    this.over = mark.over;
    this.batch = { fields: {}, events: 0 };
    this.values = new Array(this.paths.length);
  }

  private addData(line: string): void {
    if (this.data === null) this.data = line;
    else (this.moreData ??= []).push(line);
  }

  private dispatch(batch: EventBatch): void {
    if (this.data === null || this.over) return;
    const values = this.values;
    const data = this.moreData ? [this.data, ...this.moreData].join('\n') : this.data;
    this.data = null;
    this.moreData = null;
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
    for (let i = 0; i < this.paths.length; i++) {
      const value = valueAt(event, this.paths[i]);
      if (value === undefined || value === null) continue;
      const earlier = values[i];
      if (typeof value === 'string') values[i] = typeof earlier === 'string' ? earlier + value : value;
      else if (earlier === undefined) values[i] = value;
    }
  }
}
