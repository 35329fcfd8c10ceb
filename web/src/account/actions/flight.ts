// The generation counter, the in-flight registry, the single-flight
// slots and the later runs that every account action goes through.
import { accountEnv } from '../env';

let generation = 0;
const inFlight = new Set<Promise<unknown>>();
const slots = new Map<string, Promise<unknown>>();

/** Registers an action's promise until it settles. */
export function track<T>(promise: Promise<T>): Promise<T> {
  inFlight.add(promise);
  const forget = () => inFlight.delete(promise);
  promise.then(forget, forget);
  return promise;
}

/** While the action of `slot` runs, another call answers the same promise. */
export function singleFlight<T>(slot: string, run: () => Promise<T>): Promise<T> {
  const running = slots.get(slot);
  if (running) return running as Promise<T>;
  const promise = track(run()).finally(() => slots.delete(slot));
  slots.set(slot, promise);
  return promise;
}

export function currentGeneration(): number {
  return generation;
}

export function nextGeneration(): number {
  generation += 1;
  return generation;
}

export const superseded = (start: number) => generation !== start;

/** Makes every running action give way, then waits until all have settled. */
export async function cancelAccountActions(): Promise<void> {
  nextGeneration();
  await Promise.allSettled([...inFlight]);
}

const later = new Map<string, () => void>();

/** Runs `run` once after `ms` (as a tracked action), unless a run of `slot` is already waiting. */
export function runLater(slot: string, ms: number, run: () => Promise<unknown>): void {
  if (later.has(slot)) return;
  const cancel = accountEnv().later(() => {
    later.delete(slot);
    void track(run());
  }, ms);
  later.set(slot, cancel);
}

export function cancelLater(slot: string): void {
  later.get(slot)?.();
  later.delete(slot);
}

export function resetAccountActionsForTests(): void {
  generation = 0;
  inFlight.clear();
  slots.clear();
  for (const slot of [...later.keys()]) cancelLater(slot);
}
