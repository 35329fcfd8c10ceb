// The page's capture session ids: one counter from 1, shared by every kind of
// capture (screenshots, imports, cursor captures) so that late results of an
// older session are told apart.
let last = 0;

export function allocateSessionId(): number {
  last += 1;
  return last;
}

export function resetSessionIdsForTests(): void {
  last = 0;
}
