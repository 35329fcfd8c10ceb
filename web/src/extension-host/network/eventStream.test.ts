import { describe, expect, it } from 'vitest';

import { EventStreamProjector, eventPickOf } from './eventStream';

const PICK = { fields: { content: 'choices.0.delta.content', error: 'error' }, stop: '[DONE]' };
const event = (content: string) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`;

describe('event stream projector', () => {
  it('joins the picked text of complete events, keeping a cut event for the next text', () => {
    const projector = new EventStreamProjector(PICK);
    const text = event('Hel') + event('lo') + event(' wor');
    const cut = text.length - 5;
    expect(projector.take(text.slice(0, cut))).toEqual({ fields: { content: 'Hello' }, events: 2 });
    expect(projector.take(text.slice(cut) + 'data: {"choices":[{"delta":{"content":"ld"}}]}\r\n\r\n')).toEqual({ fields: { content: ' world' }, events: 2 });
  });

  it('joins the data lines of one event and reads a last event without its blank line', () => {
    const projector = new EventStreamProjector({ fields: { text: 'text' } });
    expect(projector.take('data: {"text":\ndata:"a"}\n\n: comment\nevent: x\ndata: {"text":"b"}')).toEqual({ fields: { text: 'a' }, events: 1 });
    expect(projector.take('', true)).toEqual({ fields: { text: 'b' }, events: 1 });
  });

  it('stops at the stop event and at a malformed one, reading nothing after', () => {
    const stopped = new EventStreamProjector(PICK);
    expect(stopped.take(event('a') + 'data: [DONE]\n\n' + event('b'))).toEqual({ fields: { content: 'a' }, events: 2, stopped: true });
    expect(stopped.take(event('c'))).toEqual({ fields: {}, events: 0 });
    const broken = new EventStreamProjector(PICK);
    expect(broken.take(event('a') + 'data: {oops\n\n' + event('b'))).toEqual({ fields: { content: 'a' }, events: 2, malformed: true });
  });

  it('ends at an event holding an ending field, keeping what came up to it', () => {
    const projector = new EventStreamProjector({ ...PICK, until: ['error'] });
    const text = event('a') + 'data: {"error":{"message":"Rate limit"},"choices":[{"delta":{"content":"b"}}]}\n\n' + event('c');
    expect(projector.take(text)).toEqual({ fields: { content: 'ab', error: { message: 'Rate limit' } }, events: 2, ended: true });
    expect(projector.take(event('d'))).toEqual({ fields: {}, events: 0 });
  });

  it('keeps the first value that is not text, such as an error object', () => {
    const projector = new EventStreamProjector(PICK);
    expect(projector.take('data: {"error":{"message":"Rate limit"}}\n\ndata: {"error":{"message":"later"}}\n\n')).toEqual({
      fields: { error: { message: 'Rate limit' } },
      events: 2,
    });
  });

  it('follows only fields the event itself holds, not inherited ones', () => {
    const projector = new EventStreamProjector({ fields: { ctor: 'constructor', proto: '__proto__', len: 'items.length', first: 'items.0' } });
    expect(projector.take('data: {"items":["a"]}\n\n')).toEqual({ fields: { len: 1, first: 'a' }, events: 1 });
  });

  it('takes only text paths from the read params', () => {
    expect(eventPickOf({ pick: { fields: { a: 'x.y', b: 3 }, stop: 7, until: ['a', 'b', 4] } })).toEqual({ fields: { a: 'x.y' }, until: ['a'] });
    expect(eventPickOf({})).toEqual({ fields: {} });
  });
});
