// An event stream turned into the items of a capability stream by the host:
// the picked text fields of each read grow one item, which goes out whole
// after each read. A chat answer of thousands of deltas then never crosses
// into the sandbox read by read: the extension makes one request and gets the
// last item and whatever else its events held.
import type { BodyChunk } from './bodyChunks';
import type { EventBatch } from './eventStream';

/** What `http.body.emitEvents` is asked to do. */
export interface EventItemsOptions {
  /** What each read asks of the body: `{bodyStreamId, as: 'events', pick}`. */
  read: Record<string, unknown>;
  /** The item grown; it goes out only once something grew it. */
  item: Record<string, unknown>;
  /** Item field → the picked field whose text is appended to it. */
  grow: Record<string, string>;
  /** Picked fields that end the stream when an event holds them (an error): nothing after that event is read. */
  until: string[];
  /** The capability stream the items go to; none when only the last item is wanted. */
  streamId?: string | number;
}

/**
 * The answer: the picked fields that grew nothing and, when no stream was
 * named, the item as it ended (sent on a stream, it would only cross again).
 */
export interface EventItemsAnswer {
  item?: Record<string, unknown>;
  fields: Record<string, unknown>;
  events: number;
  stopped?: true;
  malformed?: true;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return Boolean(value) && typeof value === 'object' && !Array.isArray(value);
}

function stringMap(value: unknown, what: string): Record<string, string> {
  if (!isRecord(value)) throw new Error(`http.body.emitEvents needs ${what}`);
  const out: Record<string, string> = {};
  for (const [key, path] of Object.entries(value)) {
    if (typeof path !== 'string') throw new Error(`http.body.emitEvents: ${what} must name text`);
    out[key] = path;
  }
  return out;
}

/** The options of `http.body.emitEvents`, or of a request's `events` (its body is named once it has one). */
export function eventItemsOptionsOf(params: unknown): EventItemsOptions {
  if (!isRecord(params)) throw new Error('http.body.emitEvents needs its options');
  const { bodyStreamId, pick, item, grow, until, streamId } = params;
  const fields = stringMap(isRecord(pick) ? pick.fields : undefined, 'the fields to pick');
  const stop = isRecord(pick) && typeof pick.stop === 'string' ? pick.stop : undefined;
  if (!isRecord(item) || typeof item.type !== 'string') throw new Error('http.body.emitEvents needs an item with a type');
  const growing = stringMap(grow, 'the item fields to grow');
  for (const [key, name] of Object.entries(growing)) {
    if (!(name in fields)) throw new Error(`http.body.emitEvents: "${key}" grows from "${name}", which is not picked`);
    if (item[key] !== undefined && typeof item[key] !== 'string') throw new Error(`http.body.emitEvents: item field "${key}" is not text`);
  }
  const ends = Array.isArray(until) ? until.filter((name): name is string => typeof name === 'string') : [];
  const unpicked = ends.find((name) => !(name in fields));
  if (unpicked !== undefined) throw new Error(`http.body.emitEvents: the stream ends on "${unpicked}", which is not picked`);
  const read = { bodyStreamId, as: 'events', pick: { fields, ...(stop === undefined ? {} : { stop }), until: ends } };
  const options: EventItemsOptions = { read, item: { ...item }, grow: growing, until: ends };
  if (typeof streamId === 'string' || typeof streamId === 'number') options.streamId = streamId;
  return options;
}

/** Grows the item from each read's batch; keeps the picked fields that grow nothing. */
export class EventItemGrower {
  readonly item: Record<string, unknown>;
  private readonly fields: Record<string, unknown> = {};
  private events = 0;
  private stopped = false;
  private malformed = false;
  // Picked fields that grow the item, and so are not answered as fields.
  private readonly growing: Set<string>;

  constructor(
    private readonly options: EventItemsOptions,
    private readonly now: () => number = Date.now,
  ) {
    this.item = { ...options.item };
    this.growing = new Set(Object.values(options.grow));
  }

  /** Takes a read's batch; answers whether the item grew. */
  add(batch: EventBatch): boolean {
    this.events += batch.events;
    if (batch.stopped) this.stopped = true;
    if (batch.malformed) this.malformed = true;
    for (const [name, value] of Object.entries(batch.fields)) {
      if (this.growing.has(name)) continue;
      const earlier = this.fields[name];
      if (typeof value === 'string' && typeof earlier === 'string') this.fields[name] = earlier + value;
      else if (earlier === undefined) this.fields[name] = value;
    }
    const grown = new Set<string>();
    for (const [key, name] of Object.entries(this.options.grow)) {
      const text = batch.fields[name];
      if (typeof text !== 'string' || !text) continue;
      this.item[key] = (typeof this.item[key] === 'string' ? (this.item[key] as string) : '') + text;
      grown.add(key);
    }
    if (this.item.type === 'markdown') this.timeThinking(grown);
    return grown.size > 0;
  }

  /** True once an event held a field the stream ends on. */
  ended(): boolean {
    return this.options.until.some((name) => this.fields[name] !== undefined);
  }

  answer(): EventItemsAnswer {
    const answer: EventItemsAnswer = { fields: { ...this.fields }, events: this.events };
    if (this.options.streamId === undefined) answer.item = { ...this.item };
    if (this.stopped) answer.stopped = true;
    if (this.malformed) answer.malformed = true;
    return answer;
  }

  // A markdown answer's reasoning is timed: from its first thinking text to
  // the first content after it.
  private timeThinking(grown: ReadonlySet<string>): void {
    const item = this.item;
    if (grown.has('thinking')) item.thinkingStartedAt ??= this.now();
    if (grown.has('content') && typeof item.thinkingStartedAt === 'number' && item.thinkingDuration === undefined) {
      item.thinkingDuration = this.now() - item.thinkingStartedAt;
    }
  }
}

/** What a stream with no body held: nothing, the item as it began. */
export function emptyEventItemsAnswer(options: EventItemsOptions): EventItemsAnswer {
  return new EventItemGrower(options).answer();
}

/** What the method needs of the host: the body's reads and cancel, the stream's emit. */
export interface EventItemsPorts {
  read(params: Record<string, unknown>): Promise<BodyChunk>;
  cancel(params: Record<string, unknown>): Promise<unknown>;
  emit(streamId: string | number, item: Record<string, unknown>): Promise<unknown> | unknown;
  /** Aborted when the guest cancels its request or the instance goes away. */
  signal: AbortSignal;
}

/**
 * Reads the body to its end, its stop event, a malformed event or an ending
 * field, sending the item after each read that grew it. A failed emit (the
 * stream was closed), a failed read or an abort ends it with that failure;
 * the body is cancelled.
 */
export async function emitEventItems(options: EventItemsOptions, ports: EventItemsPorts): Promise<EventItemsAnswer> {
  const grower = new EventItemGrower(options);
  let open = true;
  const cancel = () => {
    if (!open) return Promise.resolve();
    open = false;
    return ports.cancel(options.read).catch(() => undefined);
  };
  // A read waiting for the network ends at once: the cancelled body ends it.
  const onAbort = () => void cancel();
  ports.signal.addEventListener('abort', onAbort);
  try {
    while (open) {
      if (ports.signal.aborted) throw new Error('The operation was aborted.');
      const chunk = await ports.read(options.read);
      if (ports.signal.aborted) throw new Error('The operation was aborted.');
      if (chunk.done) open = false;
      const batch = chunk.value;
      if (!batch || typeof batch !== 'object') continue;
      const grew = grower.add(batch);
      // The stream failed there: the item as it stood is not sent.
      if (grower.ended()) break;
      if (grew && options.streamId !== undefined) await ports.emit(options.streamId, { ...grower.item });
    }
    return grower.answer();
  } finally {
    ports.signal.removeEventListener('abort', onAbort);
    await cancel();
  }
}
