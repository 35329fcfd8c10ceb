import { describe, expect, it, vi } from 'vitest';

import { initialCoordinatorState, reduceSurfaceEvent, SurfaceCoordinator, type SurfaceEvent, type SurfaceToken } from './coordinator';
import { createLightWindowMachine } from './machine';

const pointer = (seq: number): SurfaceToken => ({ order: seq, source: 'pointer', mouseSeq: seq });
const keyboard = (order: number): SurfaceToken => ({ order, source: 'keyboard' });
const open = (surface: 'capsule' | 'mini', token: SurfaceToken): SurfaceEvent => ({ eventType: 'openSurface', surface, token });

function lastDecision(events: SurfaceEvent[]): string {
  const state = events.reduce(reduceSurfaceEvent, initialCoordinatorState());
  return state.trace[state.trace.length - 1].decision;
}

describe('light-window machine', () => {
  it('refuses a toast over the tray popup with a warning, and a move to itself silently', () => {
    const machine = createLightWindowMachine();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const seen: string[] = [];
    machine.onTransition((next, previous) => seen.push(`${previous}>${next}`));
    expect(machine.to('tray-popup')).toBe(true);
    expect(machine.to('toast')).toBe(false);
    expect(warn).toHaveBeenCalledWith('[state-machine] blocked: tray-popup → toast');
    warn.mockClear();
    expect(machine.to('tray-popup')).toBe(false);
    expect(warn).not.toHaveBeenCalled();
    expect(machine.can('idle')).toBe(true);
    expect(seen).toEqual(['idle>tray-popup']);
    warn.mockRestore();
  });
});

describe('surface coordinator', () => {
  it.each([
    ['pointer intent at the owner sequence', [open('capsule', pointer(7)), { eventType: 'dismissIntent', intent: 'outside-pointer', token: pointer(7), hitSurface: 'outside' }], 'ignored-same-token'],
    ['keyboard intent against a pointer owner', [open('capsule', pointer(7)), { eventType: 'dismissIntent', intent: 'explicit-close', token: keyboard(3), hitSurface: 'unknown' }], 'closed-exclusive'],
    ['intent hitting the owner', [open('mini', pointer(7)), { eventType: 'dismissIntent', intent: 'outside-pointer', token: pointer(9), hitSurface: 'mini' }], 'ignored-hit-surface'],
    ['intent without owner', [{ eventType: 'dismissIntent', intent: 'outside-pointer', token: pointer(9) }], 'ignored-no-exclusive'],
    ['close naming another surface', [open('mini', pointer(7)), { eventType: 'closeSurface', surface: 'capsule', token: keyboard(9) }], 'ignored-nonmatching-surface'],
    ['close naming nobody', [open('mini', pointer(7)), { eventType: 'closeSurface', token: keyboard(9) }], 'closed-explicit'],
  ] as Array<[string, SurfaceEvent[], string]>)('%s', (_name, events, decision) => {
    expect(lastDecision(events)).toBe(decision);
  });

  it('keeps the last 80 trace entries; replay leaves the live state alone; tokens follow pointer sequences', () => {
    const c = new SurfaceCoordinator();
    for (let i = 0; i < 81; i++) c.dispatch(open('capsule', c.newToken()));
    expect(c.getState().trace).toHaveLength(80);
    expect(c.getState().trace[0].token.order).toBe(2);
    const live = c.getState();
    expect(c.replay([open('capsule', pointer(1)), open('mini', pointer(2))]).nextInstanceSeq).toBe(3);
    expect(c.replay([])).toEqual(initialCoordinatorState());
    expect(c.getState()).toBe(live);
    c.recordPointerSequenceStart({ mouseSeq: 500, x: 1, y: 2 });
    expect(c.newToken().order).toBeGreaterThan(500);
    const tx = c.beginTransaction('capsule', 'app:core/copy', 'pointer');
    expect(tx.token.mouseSeq).toBe(500);
    c.endTransaction('other');
    expect(c.activeTransaction()).toBe(tx);
    c.endTransaction(tx.id);
    expect(c.activeTransaction()).toBeNull();
  });
});
