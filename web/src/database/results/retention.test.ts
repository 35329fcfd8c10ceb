// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../host';
import { initDb, resetClientDbStateForTests } from '../clientDb';
import { createSqlJsHost, type SqlJsHost } from '../testing/sqlJsHost';

const settings = vi.hoisted(() => ({ values: {} as Record<string, unknown>, instances: [] as Array<Record<string, unknown>> }));

vi.mock('../../shell/store/settings-store', () => ({
  storeGet: (key: string) => settings.values[key],
}));
vi.mock('../../shell/instances/capabilityInstanceStore', () => ({
  capabilityInstanceGetAll: () => settings.instances,
}));

import {
  enforceTranslationRetention,
  getGlobalMaxEntries,
  getGlobalRetention,
  resolveMaxEntries,
  resolveRetention,
  scheduleTranslationRetention,
} from './retention';

let host: SqlJsHost;
const CAP_A = 'cap-01haaaaaaaaaaaaaaaaaaaaaaa';
const CAP_B = 'cap-01hbbbbbbbbbbbbbbbbbbbbbbb';
const refKey = (instanceId: string, cap: string) => `capability-ref:v1:service:${encodeURIComponent(instanceId)}:${cap}`;

// `count` results of one capability instance, last used at 1..count.
function addResults(ref: string, count: number, ownerType = 'service'): void {
  host.sql(
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
     INSERT INTO processing_results (id, source_id, target_lang, operation, provider_ref_key, provider_source,
       capability_instance_ref_key, capability_owner_type, last_accessed_at)
     SELECT $1 || '-' || i, 'S', 'de', 'op' || i, 'p', 'host', $1, $3, i FROM n`,
    [ref, count, ownerType],
  );
}

const countOf = (ref: string) =>
  host.sql('SELECT count(*) AS n FROM processing_results WHERE capability_instance_ref_key = $1', [ref])[0].n;

beforeEach(async () => {
  settings.values = { 'translation.historyRetention': 'limited', 'translation.historyMaxEntries': 500 };
  settings.instances = [];
  resetClientDbStateForTests();
  host = await createSqlJsHost();
  setTransport(host.transport);
  await initDb();
  host.sql("INSERT INTO text_sources (id, text, normalized_text, first_seen_at) VALUES ('S', 's', 's', 0)");
});

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('settings', () => {
  it('reads the global values and lets an instance override them', () => {
    expect(getGlobalRetention()).toBe('limited');
    expect(getGlobalMaxEntries()).toBe(500);
    settings.values = {};
    expect(getGlobalRetention()).toBe('limited');
    expect(getGlobalMaxEntries()).toBe(500);
    settings.values = { 'translation.historyRetention': 'none', 'translation.historyMaxEntries': 20 };
    expect(resolveRetention(undefined)).toBe('none');
    expect(resolveRetention('unlimited')).toBe('unlimited');
    expect(resolveMaxEntries(undefined)).toBe(20);
    expect(resolveMaxEntries(3)).toBe(3);
  });
});

describe('enforceTranslationRetention', () => {
  it('keeps the configured maximum per instance, newest by last use', async () => {
    const a = refKey('svc#1', CAP_A);
    addResults(a, 503);
    await enforceTranslationRetention();
    expect(countOf(a)).toBe(500);
    expect(host.sql('SELECT min(last_accessed_at) AS oldest FROM processing_results')).toEqual([{ oldest: 4 }]);
  });

  it('follows each instance setting, the global one for missing instances, and spares other owners', async () => {
    const none = refKey('svc#1', CAP_A);
    const unlimited = refKey('svc#2', CAP_B);
    const orphaned = refKey('gone#1', CAP_A);
    const workflow = 'capability-ref:v1:workflow:w:' + CAP_A;
    settings.instances = [
      { instanceId: 'svc#1', capabilityInstanceId: CAP_A, historyRetention: 'none' },
      { instanceId: 'svc#2', capabilityInstanceId: CAP_B, historyRetention: 'unlimited', historyMaxEntries: 1 },
    ];
    settings.values['translation.historyMaxEntries'] = 2;
    addResults(none, 3);
    addResults(unlimited, 4);
    addResults(orphaned, 5);
    addResults(workflow, 6, 'workflow');
    await enforceTranslationRetention();
    expect([countOf(none), countOf(unlimited), countOf(orphaned), countOf(workflow)]).toEqual([0, 4, 2, 6]);
  });

  it('sweeps unused source texts once their grace time has passed', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000 * 1000);
    host.sql(
      `INSERT INTO text_sources (id, text, normalized_text, first_seen_at) VALUES
        ('young', 'y', 'y', 1000000 - 59), ('old', 'o', 'o', 1000000 - 60), ('used', 'u', 'u', 0), ('ctx', 'c', 'c', 0)`,
    );
    host.sql(
      `INSERT INTO processing_results (id, source_id, context_source_id, operation, provider_ref_key, provider_source)
       VALUES ('r', 'used', 'ctx', 't', 'p', 'host')`,
    );
    await enforceTranslationRetention();
    expect(host.sql('SELECT id FROM text_sources ORDER BY id')).toEqual([{ id: 'ctx' }, { id: 'used' }, { id: 'young' }]);
  });
});

describe('scheduleTranslationRetention', () => {
  it('runs once, 2 s after the last of a burst of requests', async () => {
    vi.useFakeTimers();
    const a = refKey('svc#1', CAP_A);
    settings.values['translation.historyMaxEntries'] = 1;
    addResults(a, 3);
    const before = host.calls.length;
    for (let i = 0; i < 10; i += 1) {
      scheduleTranslationRetention();
      await vi.advanceTimersByTimeAsync(1500);
    }
    expect(host.calls.length).toBe(before);
    await vi.advanceTimersByTimeAsync(499);
    expect(host.calls.length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(countOf(a)).toBe(1));
    const selectsOfKeys = host.calls.slice(before).filter((c) => String(c.args.query).includes('SELECT DISTINCT'));
    expect(selectsOfKeys).toHaveLength(1);
  });

  it('logs a failed enforcement and arms again on the next request', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    settings.instances = [{ instanceId: 'svc#1', capabilityInstanceId: 'not-a-capability-id' }];
    scheduleTranslationRetention();
    await vi.advanceTimersByTimeAsync(2000);
    await vi.waitFor(() =>
      expect(warn).toHaveBeenCalledWith('[retention] enforceTranslationRetention failed:', expect.any(Error)),
    );
    settings.instances = [];
    addResults(refKey('svc#1', CAP_A), 2);
    settings.values['translation.historyMaxEntries'] = 1;
    scheduleTranslationRetention();
    await vi.advanceTimersByTimeAsync(2000);
    await vi.waitFor(() => expect(countOf(refKey('svc#1', CAP_A))).toBe(1));
  });
});
