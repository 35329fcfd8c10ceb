import { describe, expect, it } from 'vitest';

import { DecodedTail, decoderAfter } from './bodyChunks';
import { BodyReadAhead } from './bodyReadAhead';

const PICK = { as: 'events', pick: { fields: { d: 'd', error: 'error' }, stop: '[DONE]' } };
const encoder = new TextEncoder();
const bytesOf = (chunk: string | number[]) => (typeof chunk === 'string' ? encoder.encode(chunk) : Uint8Array.from(chunk));
// Lets the body's reading ahead take every chunk sent so far.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A network body the test feeds chunk by chunk. */
function feedBody() {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  let cancelled = false;
  const stream = new ReadableStream<Uint8Array>({
    start: (c) => void (controller = c),
    cancel: () => void (cancelled = true),
  });
  const seen: Uint8Array[] = [];
  const body = new BodyReadAhead(stream.getReader(), (bytes) => seen.push(bytes));
  return { body, seen, controller, cancelled: () => cancelled };
}

type Step =
  | { send: string | number[] }
  | { end: true }
  | { fail: string }
  | { read: 'events' | 'text' | 'bytes'; gives: unknown }
  | { read: 'events'; fails: string };

const paramsOf = (mode: string) => (mode === 'events' ? PICK : { as: mode });

// The first events read fixes what to pick: every chunk after it is projected
// as it arrives, and a read hands over what was projected.
const cases: Array<{ name: string; steps: Step[]; cancelled?: boolean; chunksRead?: number }> = [
  {
    name: 'events and a character cut between chunks come whole',
    steps: [
      { send: 'data: {"d":"a"}\n\n' },
      { read: 'events', gives: { done: false, value: { fields: { d: 'a' }, events: 1 } } },
      // "é" is 0xc3 0xa9.
      { send: [...encoder.encode('data: {"d":"'), 0xc3] },
      { send: [0xa9, ...encoder.encode('"}\n\ndata: {"d":"b')] },
      { send: '"}\r\n\r\n' },
      { read: 'events', gives: { done: false, value: { fields: { d: 'éb' }, events: 2 } } },
      { send: 'data: {"d":"c"}' },
      { end: true },
      { read: 'events', gives: { done: true, value: { fields: { d: 'c' }, events: 1 } } },
    ],
  },
  {
    name: 'a stop event ends the body: nothing after it is read and the rest is cancelled',
    steps: [
      { send: 'data: {"d":"a"}\n\n' },
      { read: 'events', gives: { done: false, value: { fields: { d: 'a' }, events: 1 } } },
      { send: 'data: {"d":"b"}\n\ndata: [DONE]\n\ndata: {"d":"x"}\n\n' },
      { send: 'data: {"d":"y"}\n\n' },
      { read: 'events', gives: { done: true, value: { fields: { d: 'b' }, events: 2, stopped: true } } },
    ],
    cancelled: true,
    chunksRead: 2,
  },
  {
    name: 'a malformed event ends the body like a stop event',
    steps: [
      { send: 'data: {"d":"a"}\n\n' },
      { read: 'events', gives: { done: false, value: { fields: { d: 'a' }, events: 1 } } },
      { send: 'data: {"error":{"message":"busy"}}\n\ndata: {oops\n\ndata: {"d":"x"}\n\n' },
      { read: 'events', gives: { done: true, value: { fields: { error: { message: 'busy' } }, events: 2, malformed: true } } },
    ],
    cancelled: true,
  },
  {
    name: 'events that came before a failure are read first, the failure with the next read',
    steps: [
      { send: 'data: {"d":"a"}\n\n' },
      { read: 'events', gives: { done: false, value: { fields: { d: 'a' }, events: 1 } } },
      { send: 'data: {"d":"b"}\n\ndata: {"d"' },
      { fail: 'connection reset' },
      { read: 'events', gives: { done: false, value: { fields: { d: 'b' }, events: 1 } } },
      { read: 'events', fails: 'connection reset' },
    ],
  },
  {
    name: 'a text read after events takes the chunks from where the last read left off',
    steps: [
      { send: [...encoder.encode('data: {"d":"a"}\n\ndata: {"d"'), 0xc3] },
      { read: 'events', gives: { done: false, value: { fields: { d: 'a' }, events: 1 } } },
      { send: [0xa9, ...encoder.encode('"}\n\n')] },
      // The character begun before the read ends in this one; the event cut there stays unread.
      { read: 'text', gives: { done: false, value: 'é"}\n\n' } },
      { send: 'data: {"d":"c"}\n\n' },
      // The cut event's start and the next one make one line, which holds no JSON.
      { read: 'events', gives: { done: true, value: { fields: {}, events: 1, malformed: true } } },
    ],
    cancelled: true,
  },
  {
    name: 'a byte read after events takes the chunks as they came, stop event and all',
    steps: [
      { send: 'data: {"d":"a"}\n\n' },
      { read: 'events', gives: { done: false, value: { fields: { d: 'a' }, events: 1 } } },
      { send: 'data: [DONE]\n\n' },
      { read: 'bytes', gives: { done: false, value: 'data: [DONE]\n\n' } },
      { send: 'data: {"d":"b"}\n\n' },
      { end: true },
      { read: 'events', gives: { done: true, value: { fields: { d: 'b' }, events: 1 } } },
    ],
  },
];

describe('an event stream read ahead', () => {
  it.each(cases)('$name', async ({ steps, cancelled = false, chunksRead }) => {
    const { body, seen, controller, cancelled: wasCancelled } = feedBody();
    for (const step of steps) {
      if ('send' in step) controller.enqueue(bytesOf(step.send));
      else if ('end' in step) controller.close();
      else if ('fail' in step) controller.error(new Error(step.fail));
      else if ('fails' in step) await expect(body.next(paramsOf(step.read), 1000)).rejects.toThrow(step.fails);
      else expect(await body.next(paramsOf(step.read), 1000)).toEqual(step.gives);
      await settle();
    }
    expect(wasCancelled()).toBe(cancelled);
    if (chunksRead !== undefined) expect(seen).toHaveLength(chunksRead);
  });
});

describe('a decoder standing where another stands', () => {
  // Whole characters, the bytes of cut ones, byte order marks and bytes no UTF-8 has.
  const pieces = [[0x61], [0xc3, 0xa9], [0xe2, 0x82, 0xac], [0xf0, 0x9f, 0x98, 0x80], [0xef, 0xbb, 0xbf], [0xc3], [0xf0, 0x9f], [0xa9], [0xed, 0xa0, 0x80], [0xff], [0xe0, 0x80]];
  let seed = 7;
  const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
  const streams = Array.from({ length: 400 }, () => Array.from({ length: 1 + random(6) }, () => pieces[random(pieces.length)]).flat());

  it('decodes what follows as the other does, wherever the bytes before were cut', () => {
    for (const bytes of streams) {
      for (let cut = 0; cut <= bytes.length; cut++) {
        const before = bytes.slice(0, cut);
        const rest = Uint8Array.from(bytes.slice(cut));
        const other = new TextDecoder();
        other.decode(Uint8Array.from(before), { stream: true });
        const tail = new DecodedTail();
        // In two parts, as a body's chunks come.
        tail.add([Uint8Array.from(before.slice(0, cut >> 1))]);
        tail.add([Uint8Array.from(before.slice(cut >> 1, cut - 1)), Uint8Array.from(before.slice(cut - 1))]);
        expect(decoderAfter(tail).decode(rest), `${bytes} cut at ${cut}`).toBe(other.decode(rest));
      }
    }
  });
});
