import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { miniTimeoutSettings, startMiniTimeouts, type MiniTimeoutEnvironment } from './mini-timeouts';

describe('mini panel time-outs', () => {
  let dismissed: string[];
  let editing: boolean;
  let over: boolean;
  const env: MiniTimeoutEnvironment = {
    dismiss: (reason) => dismissed.push(reason),
    isEditing: () => editing,
    pointerOver: () => over,
  };
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    dismissed = [];
    editing = false;
    over = false;
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('closes a card the pointer never reached after the inactivity time-out', () => {
    startMiniTimeouts({ mouseLeaveMs: 2000, inactivityMs: 10000 }, env);
    vi.advanceTimersByTime(9999);
    expect(dismissed).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(dismissed).toEqual(['inactivity-timeout']);
  });

  it('keeps the card while the pointer is on it and closes it the leave time-out after it left', () => {
    const t = startMiniTimeouts({ mouseLeaveMs: 2000, inactivityMs: 10000 }, env);
    vi.advanceTimersByTime(5000);
    t.pointerEntered();
    vi.advanceTimersByTime(60000);
    expect(dismissed).toEqual([]);
    t.pointerLeft();
    vi.advanceTimersByTime(1999);
    t.pointerEntered();
    vi.advanceTimersByTime(60000);
    expect(dismissed).toEqual([]);
    t.pointerLeft();
    vi.advanceTimersByTime(2000);
    expect(dismissed).toEqual(['mouse-leave-timeout']);
  });

  it('waits again while the text is edited or the pointer rests on the page, and on activity', () => {
    const t = startMiniTimeouts({ mouseLeaveMs: 2000, inactivityMs: 10000 }, env);
    editing = true;
    vi.advanceTimersByTime(25000);
    expect(dismissed).toEqual([]);
    editing = false;
    over = true;
    vi.advanceTimersByTime(25000);
    expect(dismissed).toEqual([]);
    over = false;
    t.activity();
    vi.advanceTimersByTime(9000);
    t.activity();
    vi.advanceTimersByTime(9000);
    expect(dismissed).toEqual([]);
    vi.advanceTimersByTime(1000);
    expect(dismissed).toEqual(['inactivity-timeout']);
  });

  it('does nothing once stopped, and a time-out of 0 or a bad value is off', () => {
    const t = startMiniTimeouts({ mouseLeaveMs: 2000, inactivityMs: 10000 }, env);
    t.stop();
    vi.advanceTimersByTime(60000);
    expect(dismissed).toEqual([]);
    const settings = miniTimeoutSettings((key) => ({ 'translation.miniMouseLeaveTimeout': 0, 'translation.miniInactivityTimeout': 'x' })[key]);
    expect(settings).toEqual({ mouseLeaveMs: 0, inactivityMs: 0 });
    const off = startMiniTimeouts(settings, env);
    off.pointerEntered();
    off.pointerLeft();
    vi.advanceTimersByTime(600000);
    expect(dismissed).toEqual([]);
  });
});
