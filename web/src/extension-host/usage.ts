// Usage-limit records of capability instances, kept in the local setting
// `local.extensions.usage` under their usage keys.
import { capabilityUsageKey } from '../shell/instances/refs';
import { incrementUsage, type UsageRecord } from './conditions';
import type { UsageLimitRule } from './manifest';

export const USAGE_KEY = 'local.extensions.usage';

export interface UsageSettings {
  get(): Record<string, UsageRecord>;
  set(value: Record<string, UsageRecord>): Promise<void>;
}

/** The usage records of a capability's rules, by rule id (for `evaluateConditions`). */
export function usageRecordsOf(settings: UsageSettings, refKey: string, rules: UsageLimitRule[]): Record<string, UsageRecord> {
  const all = settings.get() ?? {};
  const out: Record<string, UsageRecord> = {};
  for (const rule of rules) {
    const record = all[capabilityUsageKey(refKey, rule.id)];
    if (record) out[rule.id] = record;
  }
  return out;
}

/** Counts one use against every rule and stores the setting. */
export async function incrementLocalUsage(settings: UsageSettings, refKey: string, rules: UsageLimitRule[], now = Date.now()): Promise<void> {
  if (rules.length === 0) return;
  const next = { ...(settings.get() ?? {}) };
  for (const rule of rules) {
    const key = capabilityUsageKey(refKey, rule.id);
    next[key] = incrementUsage(rule, next[key], now);
  }
  await settings.set(next);
}
