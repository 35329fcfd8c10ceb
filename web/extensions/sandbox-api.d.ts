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
        | { fieldType: 'blob'; name: string; bytes: number[]; type: string; filename?: string }
      >,
    ): BodyInit;
    blob(bytes: number[] | string, type: string): BodyInit;
  };
  /** Reads a response body as text chunks, decoded from UTF-8 by the host (cheaper than bytes). */
  textReader(response: Response): { read(): Promise<{ done: boolean; value?: string }>; cancel(): Promise<void> };
  /**
   * Reads a body of server-sent JSON events, split and parsed by the host (far
   * cheaper than here): each read gives the picked fields (name → dotted path)
   * of the events that arrived, text values joined, others the first met.
   */
  eventReader(
    response: Response,
    pick: { fields: Record<string, string>; stop?: string },
  ): {
    read(): Promise<{ done: boolean; value?: { fields: Record<string, unknown>; events: number; stopped?: boolean; malformed?: boolean } }>;
    cancel(): Promise<void>;
  };
};
