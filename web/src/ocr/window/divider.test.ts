import { describe, expect, it } from 'vitest';
import { dividerMove, normaliseRatio } from './divider';

describe('image panel divider', () => {
  it.each<[number, number, ReturnType<typeof dividerMove>]>([
    [1000, 500, { kind: 'resize', width: 500 }],
    [1000, 800, { kind: 'resize', width: 700 }], // leaves the result column its 300 px
    [1000, 170, { kind: 'resize', width: 200 }], // under the minimum but above the hide threshold
    [1000, 140, { kind: 'resize', width: 200 }],
    [1000, 139, { kind: 'hide' }],
    [420, 300, { kind: 'resize', width: 200 }], // a narrow body still keeps the panel's minimum
  ])('body %i px, panel dragged to %i px -> %j', (body, proposed, expected) => {
    expect(dividerMove(body, proposed)).toEqual(expected);
  });

  it.each<[unknown, number]>([
    [0.3, 0.3],
    [undefined, 0.5],
    [0, 0.5],
    [1.2, 0.5],
    ['0.4', 0.5],
    [Number.NaN, 0.5],
  ])('stored ratio %j is used as %d', (stored, ratio) => {
    expect(normaliseRatio(stored)).toBe(ratio);
  });
});
