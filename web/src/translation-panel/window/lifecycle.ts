// The host's lifecycle record of a window and the settling rule of an
// explicit open of the translation panel.
export interface WindowLifecycleRecord {
  label: string;
  version: number;
  intent: 'show' | 'hide';
  openIntent?: 'explicitOpen';
  settlingUntilMs?: number;
}

/** True while the record is an explicit-open show whose settling time has not passed. */
export function isSettlingRecord(record: WindowLifecycleRecord | null | undefined, nowMs: number): boolean {
  return (
    !!record &&
    record.intent === 'show' &&
    record.openIntent === 'explicitOpen' &&
    typeof record.settlingUntilMs === 'number' &&
    nowMs < record.settlingUntilMs
  );
}
