// Small helpers shared by the instance, capability-instance and credential stores.
import { currentWindowLabel } from '../../host';

/** JSON text with object keys sorted at every level: compares records by content. */
export function stableJson(value: unknown): string {
  return JSON.stringify(sortKeys(value)) ?? 'undefined';
}

function sortKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(value).sort()) out[key] = sortKeys((value as Record<string, unknown>)[key]);
    return out;
  }
  return value;
}

/** A copy that shares nothing with the original (records are plain JSON). */
export function deepCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

/** The label of this page's window; null for a page outside any window. */
export function windowLabelOrNull(): string | null {
  try {
    return currentWindowLabel();
  } catch {
    return null;
  }
}

/** Calls every listener; one that throws is logged and the others still run. */
export function callListeners(listeners: Iterable<() => void>, logPrefix: string): void {
  for (const listener of [...listeners]) {
    try {
      listener();
    } catch (error) {
      console.error(logPrefix, error);
    }
  }
}
