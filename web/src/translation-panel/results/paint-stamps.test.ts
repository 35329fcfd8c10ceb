import { describe, expect, it } from 'vitest';
import { PaintStamps } from './paint-stamps';

function harness() {
  const frames: Array<() => void> = [];
  let clock = 1000;
  const stamps = new PaintStamps({ afterNextPaint: (run) => frames.push(run), now: () => clock });
  const paint = (at: number) => {
    clock = at;
    for (const run of frames.splice(0)) run();
  };
  return { stamps, paint };
}

describe('card paint stamps', () => {
  it('stamps each card once per run, at the paint after its first text', () => {
    const { stamps, paint } = harness();
    stamps.note('run-1', 'libre', 'hola');
    stamps.note('run-1', 'libre', 'hola mundo');
    expect(stamps.of('run-1')).toEqual([]);
    paint(1010);
    stamps.note('run-1', 'libre', 'hola mundo más');
    stamps.note('run-1', 'ai', 'hello');
    paint(1025);
    expect(stamps.of('run-1')).toEqual([
      { cardId: 'libre', text: 'hola', at: 1010 },
      { cardId: 'ai', text: 'hello', at: 1025 },
    ]);
    expect(stamps.wants('run-1', 'libre')).toBe(false);
    expect(stamps.of('run-0')).toEqual([]);
  });

  it('drops a pending stamp when a newer run begins before the frame, and ignores blank text and no run', () => {
    const { stamps, paint } = harness();
    stamps.note('run-1', 'libre', 'old answer');
    stamps.note('run-2', 'libre', '');
    stamps.note(null, 'libre', 'text');
    stamps.note('run-2', 'ai', 'new answer');
    paint(1010);
    expect(stamps.of('run-1')).toEqual([]);
    expect(stamps.of('run-2')).toEqual([{ cardId: 'ai', text: 'new answer', at: 1010 }]);
    expect(stamps.wants('run-2', 'libre')).toBe(true);
    stamps.note('run-2', 'libre', 'new answer');
    paint(1030);
    expect(stamps.of('run-2').map((s) => [s.cardId, s.at])).toEqual([['ai', 1010], ['libre', 1030]]);
  });
});
