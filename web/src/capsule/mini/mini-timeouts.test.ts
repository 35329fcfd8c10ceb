import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { miniTimeoutSettings, ON_PANEL_RECHECK_MS, startMiniTimeouts, type MiniTimeoutEnvironment } from './mini-timeouts';

describe('mini panel time-outs', () => {
  let dismissed: string[];
  let editing: boolean;
  // Where the host sees the pointer: on the panel, elsewhere, or a failed query.
  let pointer: 'on' | 'off' | 'unknown' | 'error';
  const env: MiniTimeoutEnvironment = {
    dismiss: (reason) => dismissed.push(reason),
    isEditing: () => editing,
    pointerOnPanel: async () => {
      if (pointer === 'error') throw new Error('no cursor');
      return pointer === 'unknown' ? null : pointer === 'on';
    },
  };
  const settings = { mouseLeaveMs: 2000, inactivityMs: 10000 };
  const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    dismissed = [];
    editing = false;
    pointer = 'off';
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('closes a card the pointer never reached after the inactivity time-out', async () => {
    startMiniTimeouts(settings, env);
    await advance(9999);
    expect(dismissed).toEqual([]);
    await advance(1);
    expect(dismissed).toEqual(['inactivity-timeout']);
  });

  it('keeps a card shown under a pointer that never moved, and closes it the leave time-out after the pointer went', async () => {
    // No enter event at all: only the host knows the pointer is on the card.
    pointer = 'on';
    startMiniTimeouts(settings, env);
    await advance(60000);
    expect(dismissed).toEqual([]);
    pointer = 'off';
    await advance(ON_PANEL_RECHECK_MS + 1999);
    expect(dismissed).toEqual([]);
    await advance(1);
    expect(dismissed).toEqual(['mouse-leave-timeout']);
  });

  it('closes a card the page still believes the pointer is on once the host sees it elsewhere', async () => {
    // An enter, then the pointer gone without a leave (the card moved away from under it).
    const t = startMiniTimeouts(settings, env);
    pointer = 'on';
    t.pointerEntered();
    await advance(5000);
    pointer = 'off';
    await advance(ON_PANEL_RECHECK_MS + 2000);
    expect(dismissed).toEqual(['mouse-leave-timeout']);
  });

  it('runs the leave time-out from a leave event, and an enter within it keeps the card', async () => {
    const t = startMiniTimeouts(settings, env);
    pointer = 'on';
    t.pointerEntered();
    await advance(1000);
    pointer = 'off';
    t.pointerLeft();
    await advance(1999);
    pointer = 'on';
    t.pointerEntered();
    await advance(60000);
    expect(dismissed).toEqual([]);
    pointer = 'off';
    t.pointerLeft();
    await advance(2000);
    expect(dismissed).toEqual(['mouse-leave-timeout']);
  });

  it('waits again while the text is edited, on activity, and on the page events when the host cannot tell', async () => {
    const t = startMiniTimeouts(settings, env);
    editing = true;
    await advance(25000);
    expect(dismissed).toEqual([]);
    editing = false;
    t.activity();
    await advance(9000);
    t.activity();
    await advance(9000);
    expect(dismissed).toEqual([]);
    await advance(1000);
    expect(dismissed).toEqual(['inactivity-timeout']);

    dismissed = [];
    pointer = 'error';
    const u = startMiniTimeouts(settings, env);
    u.pointerEntered();
    await advance(30000);
    expect(dismissed).toEqual([]);
    pointer = 'unknown';
    u.pointerLeft();
    await advance(2000);
    expect(dismissed).toEqual(['mouse-leave-timeout']);
  });

  it('does nothing once stopped, also when a host answer comes after the stop; a time-out of 0 or a bad value is off', async () => {
    let answer: (on: boolean) => void = () => {};
    const slow: MiniTimeoutEnvironment = { ...env, pointerOnPanel: () => new Promise((resolve) => (answer = resolve)) };
    const t = startMiniTimeouts(settings, slow);
    await advance(10000);
    t.stop();
    answer(false);
    await advance(60000);
    expect(dismissed).toEqual([]);

    const off = miniTimeoutSettings((key) => ({ 'translation.miniMouseLeaveTimeout': 0, 'translation.miniInactivityTimeout': 'x' })[key]);
    expect(off).toEqual({ mouseLeaveMs: 0, inactivityMs: 0 });
    const never = startMiniTimeouts(off, env);
    never.pointerEntered();
    never.pointerLeft();
    await advance(600000);
    expect(dismissed).toEqual([]);
  });
});
