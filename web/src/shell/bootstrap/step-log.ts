// The start-step lines every page writes: "[bootstrap:{path}] {step} @ {ms}ms".

export type StepLog = (step: string) => void;

export function createStepLog(path: string, now: () => number = () => performance.now()): StepLog {
  const start = now();
  return (step) => console.info(`[bootstrap:${path}] ${step} @ ${Math.round(now() - start)}ms`);
}

/** Milliseconds since the page started loading, without decimals. */
export function msSincePageLoad(): number {
  return Math.round(performance.now());
}
