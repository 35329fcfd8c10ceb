// The settling rule of an explicit open of the translation panel.
import type { WindowLifecycleRecord } from '../../translation-engine/limits';

export type { WindowLifecycleRecord };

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
