import { describe, expect, it } from 'vitest';

import { buildCapabilityRefKey, buildHostProviderRefKey, buildWorkflowProviderRefKey } from '../shell/instances/refs';
import { evaluateConditions, type UsageRecord } from './conditions';
import type { UsageLimitRule } from './manifest';
import { providerRefSnapshot } from './providers';
import { incrementLocalUsage, usageRecordsOf } from './usage';

const REF = buildCapabilityRefKey('service', 'extension:community/x#1', 'cap-01hzy7g6q3r4s5t6v7w8x9y0za');

describe('local usage records', () => {
  it('counts uses per rule until the limit fails the conditions', async () => {
    let stored: Record<string, UsageRecord> = { other: { count: 9 } };
    const settings = { get: () => stored, set: async (v: Record<string, UsageRecord>) => void (stored = v) };
    const rules: UsageLimitRule[] = [
      { id: 'daily', window: 'day', mode: 'bucket', max: 2 },
      { id: 'burst', window: 'minute', mode: 'sliding', max: 5 },
    ];
    const now = Date.UTC(2026, 0, 1, 10);
    await incrementLocalUsage(settings, REF, rules, now);
    await incrementLocalUsage(settings, REF, rules, now + 1);
    expect(stored.other).toEqual({ count: 9 });
    const records = usageRecordsOf(settings, REF, rules);
    expect(records.burst).toEqual({ timestamps: [now, now + 1] });
    expect(evaluateConditions({}, {}, { usageLimits: rules, usageRecords: records, now: now + 2 }).reason?.field).toBe('usageLimits.daily');
  });
});

describe('providerRefSnapshot', () => {
  const index = {
    getEntry: (key: string) =>
      key === REF
        ? ({ instanceId: 'i', extensionId: 'e', capabilityId: 'c', capability: 'ocr', capabilityDisplayModel: { qualifiedCapabilityDisplayName: 'Svc · OCR' } } as never)
        : undefined,
  };

  it('describes capability, workflow and host providers', () => {
    expect(providerRefSnapshot(REF, { index })).toMatchObject({ providerSource: 'extension', providerLabel: 'Svc · OCR' });
    expect(providerRefSnapshot(buildWorkflowProviderRefKey('w1'), { index, workflowName: () => 'My flow' })).toMatchObject({ providerSource: 'workflow', providerMeta: { workflowId: 'w1' } });
    expect(providerRefSnapshot(buildHostProviderRefKey('host:ocr:native'), { index, hostProviders: () => ({ 'host:ocr:native': 'System OCR' }) })).toMatchObject({ providerLabel: 'System OCR' });
    expect(providerRefSnapshot(buildHostProviderRefKey('host:ocr:native'), { index, hostProviders: () => ({}) })).toBeNull();
    expect(providerRefSnapshot('something-else', { index })).toBeNull();
  });
});
