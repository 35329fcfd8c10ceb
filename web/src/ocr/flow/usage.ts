// Activation conditions and usage limits of extension OCR services.
import { evaluateConditions } from '../../extension-host/conditions';
import type { Conditions, UsageLimitRule } from '../../extension-host/manifest';
import { capabilityInstanceIndex, localExtensionUsage } from '../../extension-host/service';
import { incrementLocalUsage, usageRecordsOf, type UsageSettings } from '../../extension-host/usage';
import { parseCapabilityRefKey } from '../../shell/instances/refs';

export interface UsageDeps {
  entry(refKey: string): { conditions: Conditions | null; usageLimits: UsageLimitRule[] } | undefined;
  usage: UsageSettings;
  online(): boolean;
}

export const windowUsageDeps: UsageDeps = {
  entry: (refKey) => capabilityInstanceIndex.getEntry(refKey),
  usage: localExtensionUsage,
  online: () => (typeof navigator === 'undefined' ? true : navigator.onLine !== false),
};

/** True when the service may run now; services that are not capability instances always may. */
export function checkOcrUsageConditions(serviceId: string, trigger?: string, deps: UsageDeps = windowUsageDeps): boolean {
  if (!parseCapabilityRefKey(serviceId)) return true;
  const entry = deps.entry(serviceId);
  if (!entry) return true;
  const rules = entry.usageLimits ?? [];
  if (!entry.conditions && rules.length === 0) return true;
  const outcome = evaluateConditions(
    entry.conditions,
    { text: '', targetLang: '', trigger, online: deps.online() },
    { usageLimits: rules, usageRecords: usageRecordsOf(deps.usage, serviceId, rules) },
  );
  if (!outcome.passed) console.info(`[ocr] instance "${serviceId}" skipped: ${outcome.reason?.field}`);
  return outcome.passed;
}

/** Counts one use of the service against its usage limits. */
export async function recordOcrUsage(serviceId: string, deps: UsageDeps = windowUsageDeps): Promise<void> {
  if (!parseCapabilityRefKey(serviceId)) return;
  const rules = deps.entry(serviceId)?.usageLimits ?? [];
  await incrementLocalUsage(deps.usage, serviceId, rules);
}
