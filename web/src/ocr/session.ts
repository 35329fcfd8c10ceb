// Session ids of this window's captures, imports and re-recognitions: 1, 2, 3, ...
// The screenshot capture flow takes its ids from the same counter.
let lastSessionId = 0;

export function allocateOcrSessionId(): number {
  lastSessionId += 1;
  return lastSessionId;
}

export function resetOcrSessionIdsForTests(): void {
  lastSessionId = 0;
}
