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
  /** Picked fields that end the stream in an event that holds them (an error). */
  until?: string[];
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
  /** An event held a field the stream ends on: later events were not read. */
  ended?: true;
}

export interface ProjectorMark {
  pending: string;
  data: string | null;
  moreData: string[] | null;
  over: boolean;
}

export function eventPickOf(params: unknown): EventPick {
  const pick = params && typeof params === 'object' ? (params as { pick?: unknown }).pick : undefined;
  const raw = pick && typeof pick === 'object' ? (pick as { fields?: unknown; stop?: unknown; until?: unknown }) : {};
  const fields: Record<string, string> = {};
  if (raw.fields && typeof raw.fields === 'object') {
    for (const [name, path] of Object.entries(raw.fields as Record<string, unknown>)) if (typeof path === 'string') fields[name] = path;
  }
  const until = Array.isArray(raw.until) ? raw.until.filter((name): name is string => typeof name === 'string' && name in fields) : [];
  return { fields, ...(typeof raw.stop === 'string' ? { stop: raw.stop } : {}), ...(until.length ? { until } : {}) };
}

// An index into an array is followed as a number, which an array looks up
// faster; an object finds the same property either way.
const keyOf = (key: string): string | number => (/^(0|[1-9]\d{0,8})$/.test(key) ? Number(key) : key);

/**
 * The picked paths as a tree, so that paths sharing a beginning
 * ("choices.0.delta.") follow it once per event. Only a key that an object or
 * an array inherits (`constructor`, `__proto__`) is checked to be the event's
 * own: the others cannot find anything but the event's data.
 */
interface PathNode {
  key: string | number;
  inherited: boolean;
  children: PathNode[];
  /** The picked fields that end here. */
  picks: number[];
}

function pathTree(paths: ReadonlyArray<ReadonlyArray<string | number>>): PathNode[] {
  const roots: PathNode[] = [];
  paths.forEach((path, pick) => {
    let level = roots;
    path.forEach((key, depth) => {
      let node = level.find((each) => each.key === key);
      if (!node) {
        node = { key, inherited: typeof key === 'string' && (key in Object.prototype || key in Array.prototype), children: [], picks: [] };
        level.push(node);
      }
      if (depth === path.length - 1) node.picks.push(pick);
      level = node.children;
    });
  });
  return roots;
}

export class EventStreamProjector {
  private pending = '';
  // The data lines of the event being read: the first, and any after it.
  private data: string | null = null;
  private moreData: string[] | null = null;
  private over = false;
  private readonly stop: string | undefined;
  private readonly names: string[];
  // The picked fields that end the stream, by their place among the names.
  private readonly endings: number[];
  // The paths cut once, as a tree: they are followed in every event.
  private readonly paths: PathNode[];
  // What the events read since the last flush hold: values per picked field,
  // put into the batch once, when it is flushed.
  private batch: EventBatch = { fields: {}, events: 0 };
  private values: unknown[];

  constructor(pick: EventPick) {
    this.stop = pick.stop;
    this.names = Object.keys(pick.fields);
    this.endings = (pick.until ?? []).map((name) => this.names.indexOf(name)).filter((at) => at >= 0);
    this.paths = pathTree(Object.values(pick.fields).map((path) => path.split('.').map(keyOf)));
    this.values = new Array(this.names.length);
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
    this.values = new Array(this.names.length);
    for (let i = 0; i < values.length; i++) if (values[i] !== undefined) batch.fields[this.names[i]] = values[i];
    return batch;
  }

  /** True once the stop event, a malformed one or an ending field came: nothing after it is read. */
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
    this.values = new Array(this.names.length);
  }

  private addData(line: string): void {
    if (this.data === null) this.data = line;
    else (this.moreData ??= []).push(line);
  }

  private dispatch(batch: EventBatch): void {
    if (this.data === null || this.over) return;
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
    if (event !== null && typeof event === 'object') this.gather(event, this.paths);
    // Only this event can have set an ending field: an earlier one would have ended the stream.
    const endings = this.endings;
    for (let i = 0; i < endings.length; i++) {
      if (this.values[endings[i]] === undefined) continue;
      this.over = true;
      batch.ended = true;
      return;
    }
  }

  private gather(value: object, nodes: readonly PathNode[]): void {
    for (let n = 0; n < nodes.length; n++) {
      const node = nodes[n];
      const found = (value as Record<string | number, unknown>)[node.key];
      if (found === undefined || found === null || (node.inherited && !Object.hasOwn(value, node.key))) continue;
      const picks = node.picks;
      for (let p = 0; p < picks.length; p++) this.keep(picks[p], found);
      if (node.children.length && typeof found === 'object') this.gather(found, node.children);
    }
  }

  // Text values are joined in order; of any other value the first is kept.
  private keep(pick: number, found: unknown): void {
    const earlier = this.values[pick];
    if (typeof found === 'string') this.values[pick] = typeof earlier === 'string' ? earlier + found : found;
    else if (earlier === undefined) this.values[pick] = found;
  }
}
