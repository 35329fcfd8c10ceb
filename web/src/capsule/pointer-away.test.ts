import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installMockHost } from '../shell/testing/mock-transport';
import { capsuleStore, resetCapsuleStoreForTests, showCapsule, type CapsuleTriggerPayload } from './capsule-store';
import { surfaceCoordinator } from './coordinator';
import { lightWindowMachine } from './machine';
import { nearRect, PointerAwayTimer } from './pointer-away';

let near: boolean | null;
const timer = new PointerAwayTimer({ delayMs: () => 3000, portalHover: () => false, cursorNearCapsule: async () => near });

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  installMockHost('capsule', { hide_window: () => null });
  while (lightWindowMachine.state !== 'idle') lightWindowMachine.to('idle');
  resetCapsuleStoreForTests();
  lightWindowMachine.to('capsule');
  surfaceCoordinator.dispatch({ eventType: 'openSurface', surface: 'capsule', token: surfaceCoordinator.newToken() });
  showCapsule({ cursor: { x: 1, y: 1 }, trigger: 'keyboard', emitted_at_ms: 1 } as CapsuleTriggerPayload);
});

afterEach(() => {
  timer.clear();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('pointer-away', () => {
  it('keeps watching while the pointer rests near the capsule and closes after the full delay once it moves away', async () => {
    near = true;
    timer.schedule('mouseleave-protection-zone', 250, 'protection-observe');
    await vi.advanceTimersByTimeAsync(2000);
    expect(capsuleStore.getState().visible).toBe(true);
    near = false;
    await vi.advanceTimersByTimeAsync(250);
    await vi.advanceTimersByTimeAsync(2999);
    expect(capsuleStore.getState().visible).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(capsuleStore.getState().visible).toBe(false);
  });

  it('does not close while an executable of the capsule runs', async () => {
    near = false;
    const tx = surfaceCoordinator.beginTransaction('capsule', 'app:core/copy', 'pointer');
    timer.schedule('visible');
    await vi.advanceTimersByTimeAsync(9000);
    expect(capsuleStore.getState().visible).toBe(true);
    surfaceCoordinator.endTransaction(tx.id);
    await vi.advanceTimersByTimeAsync(3000);
    expect(capsuleStore.getState().visible).toBe(false);
  });

  it('tells near from far in physical and logical window bounds', () => {
    const rect = { left: 10, top: 10, right: 210, bottom: 52 };
    expect(nearRect({ x: 1030, y: 320 }, rect, { x: 800, y: 300, scale: 1 })).toBe(true);
    expect(nearRect({ x: 1100, y: 320 }, rect, { x: 800, y: 300, scale: 1 })).toBe(false);
    expect(nearRect({ x: 1700, y: 650 }, rect, { x: 800, y: 300, scale: 2 })).toBe(true);
  });
});
