// What the sandbox gives an extension's main script besides `fetch`.
declare const velnor: {
  rpc(method: string, params?: unknown): Promise<unknown>;
  on(method: string, handler: (params: any) => unknown): void;
  log(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
  utf8: { encode(text: string): number[]; decode(bytes: ArrayLike<number>): string };
  /** Request bodies a browser would build with URLSearchParams, FormData or Blob, for `fetch`. */
  body: {
    searchParams(init: string | Record<string, string | number>): BodyInit;
    form(
      fields: Array<
        | { fieldType: 'text'; name: string; value: string }
        /** `bytes` as numbers or as text of one character per byte (an image request's `binary`). */
        | { fieldType: 'blob'; name: string; bytes: number[] | string; type: string; filename?: string }
      >,
    ): BodyInit;
    blob(bytes: number[] | string, type: string): BodyInit;
    /** JSON of `value` whose string `marker` the host replaces with a data URL of the bytes (text of one character per byte, or numbers). */
    jsonWithDataUrl(value: unknown, marker: string, bytes: number[] | string, type: string): BodyInit;
  };
  /** Reads a response body as text chunks, decoded from UTF-8 by the host (cheaper than bytes). */
  textReader(response: Response): { read(): Promise<{ done: boolean; value?: string }>; cancel(): Promise<void> };
  /**
   * Reads a body of server-sent JSON events, split and parsed by the host (far
   * cheaper than here): each read gives the picked fields (name → dotted path)
   * of the events that arrived, text values joined, others the first met.
   * The stream ends at the `stop` event, a malformed one, or one holding a
   * field named in `until`.
   */
  eventReader(
    response: Response,
    pick: { fields: Record<string, string>; stop?: string; until?: string[] },
  ): {
    read(): Promise<{
      done: boolean;
      value?: { fields: Record<string, unknown>; events: number; stopped?: boolean; malformed?: boolean; ended?: boolean };
    }>;
    cancel(): Promise<void>;
  };
  /**
   * A body of server-sent JSON events read whole by the host: the picked text
   * fields named in `grow` (item field → picked field) grow one item, sent on
   * the stream `streamId` after each read that grew it; a field in `until`
   * (an error) ends the stream. A markdown item growing `thinking` is timed.
   * Answers the other picked fields, and the item as it ended when no stream
   * was named.
   */
  eventItems<Item extends { type: string }>(
    response: Response,
    options: EventItemsOptions<Item>,
  ): Promise<EventItemsAnswer<Item>>;
  /**
   * `fetch`, with a success's event stream read whole by the host as in
   * `eventItems` from the moment its head arrives, sparing a crossing into the
   * sandbox. `events` is missing when the response is no success: its body is
   * then read as usual (the failure's text).
   */
  fetchEventItems<Item extends { type: string }>(
    input: string,
    init: RequestInit,
    options: EventItemsOptions<Item>,
  ): Promise<{ response: Response; events?: EventItemsAnswer<Item> }>;
};

interface EventItemsOptions<Item> {
  fields: Record<string, string>;
  stop?: string;
  item: Item;
  grow: Record<string, string>;
  until?: string[];
  streamId?: string | number;
}

interface EventItemsAnswer<Item> {
  /** The item as it ended, when no stream was named; sent on a stream, it is not answered again. */
  item?: Item;
  fields: Record<string, unknown>;
  events: number;
  stopped?: boolean;
  malformed?: boolean;
}
