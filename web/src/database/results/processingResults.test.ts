// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../host';
import { initDb, resetClientDbStateForTests } from '../clientDb';
import { createSqlJsHost, type SqlJsHost } from '../testing/sqlJsHost';
import {
  deleteProcessingResultById,
  deleteProcessingResultsByCapabilityInstanceRefKey,
  deleteTextSourceCascade,
  getProcessingResultById,
  listDistinctProcessingCapabilityInstanceRefKeys,
  lookupProcessingResult,
  upsertProcessingResult,
} from './processingResults';
import { summarizeResultItems } from './resultItems';
import type { ProcessingResultCacheKey, ProviderSnapshot, UpsertProcessingResultInput } from './types';

let host: SqlJsHost;
const CAP = 'capability-ref:v1:service:deepl%23a:cap-01hzzzzzzzzzzzzzzzzzzzzzzz';

function snapshot(overrides: Partial<ProviderSnapshot> = {}): ProviderSnapshot {
  return {
    providerRefKey: 'service:deepl#a',
    providerSource: 'service-capability',
    providerLabel: 'DeepL',
    providerMeta: { source: 'service-capability', extensionId: 'deepl', instanceId: 'deepl#a' },
    capabilityInstanceRefKey: CAP,
    capabilityOwnerType: 'service',
    capabilityOwnerId: 'deepl#a',
    capabilityInstanceId: 'cap-01hzzzzzzzzzzzzzzzzzzzzzzz',
    capabilityKind: 'translate',
    capabilityDisplayName: 'Translate',
    capabilityQualifiedDisplayName: 'DeepL · Translate',
    capabilityDisplayState: 'ready',
    ...overrides,
  };
}

function input(overrides: Partial<UpsertProcessingResultInput> = {}): UpsertProcessingResultInput {
  return {
    sourceId: 'S1',
    sourceLang: 'en',
    targetLang: 'de',
    providerRefKey: 'service:deepl#a',
    capabilityInstanceRefKey: CAP,
    operation: 'translate',
    contextSourceId: null,
    configHash: 'h1',
    providerSnapshot: snapshot(),
    status: 'done',
    resultItems: [{ type: 'text', text: 'Hallo' }],
    failure: null,
    durationMs: null,
    forceRefresh: false,
    ...overrides,
  };
}

const key = (overrides: Partial<ProcessingResultCacheKey> = {}): ProcessingResultCacheKey => ({ ...input(), ...overrides });

beforeEach(async () => {
  resetClientDbStateForTests();
  host = await createSqlJsHost();
  setTransport(host.transport);
  await initDb();
  host.sql("INSERT INTO text_sources (id, text, normalized_text) VALUES ('S1', 'Hello', 'hello'), ('S2', 'Ctx', 'ctx')");
});

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('lookupProcessingResult', () => {
  it('answers null without a query when there is no configuration hash or capability key', async () => {
    const before = host.calls.length;
    expect(await lookupProcessingResult(key({ configHash: null }))).toBeNull();
    expect(await lookupProcessingResult(key({ configHash: undefined }))).toBeNull();
    expect(await lookupProcessingResult(key({ capabilityInstanceRefKey: '' }))).toBeNull();
    expect(host.calls.length).toBe(before);
  });

  it('matches the source language only when one is given, NULL and empty text alike', async () => {
    await upsertProcessingResult(input({ sourceLang: null }));
    expect(await lookupProcessingResult(key({ sourceLang: 'en' }))).toBeNull();
    expect((await lookupProcessingResult(key({ sourceLang: '' })))?.sourceLang).toBeNull();
    expect(await lookupProcessingResult(key({ sourceLang: null }))).not.toBeNull();
    expect(await lookupProcessingResult(key({ targetLang: null }))).toBeNull();
    expect(await lookupProcessingResult(key({ configHash: 'other' }))).toBeNull();
  });

  it('answers the most recently used successful row and maps every column', async () => {
    const { rowId: older } = await upsertProcessingResult(input({ sourceLang: 'en' }));
    const { rowId: newer } = await upsertProcessingResult(input({ sourceLang: 'fr' }));
    host.sql('UPDATE processing_results SET last_accessed_at = 100 WHERE id = $1', [older]);
    host.sql('UPDATE processing_results SET last_accessed_at = 200 WHERE id = $1', [newer]);
    const found = await lookupProcessingResult(key({ sourceLang: null }));
    expect(found).toMatchObject({
      id: newer,
      sourceId: 'S1',
      sourceLang: 'fr',
      targetLang: 'de',
      contextSourceId: null,
      operation: 'translate',
      providerRefKey: 'service:deepl#a',
      providerSource: 'service-capability',
      providerLabel: 'DeepL',
      providerMeta: { source: 'service-capability', extensionId: 'deepl', instanceId: 'deepl#a' },
      capabilityInstanceRefKey: CAP,
      capabilityQualifiedDisplayName: 'DeepL · Translate',
      capabilityDetailTarget: null,
      resultItems: [{ type: 'text', text: 'Hallo' }],
      resultText: 'Hallo',
      failure: null,
      configHash: 'h1',
      status: 'done',
      lastAccessedAt: 200,
    });
    expect(Object.keys(found!)).toHaveLength(27);
  });
});

describe('upsertProcessingResult', () => {
  it('inserts a new row with a ULID and the summary text', async () => {
    const items = [
      { type: 'text', text: 'Hallo' },
      { type: 'definitions', items: [{ pos: 'n.', meanings: ['greeting', 'x'] }, { meanings: ['hi'] }, { pos: 'v.', meanings: ['z'] }] },
      { type: 'sentences', items: [{ translation: 'A' }, { translation: '' }, { translation: 'B' }] },
      { type: 'markdown', content: '  ' },
    ];
    const result = await upsertProcessingResult(input({ resultItems: items }));
    expect(result.isNew).toBe(true);
    expect(result.rowId).toMatch(/^[0-9A-HJKMNP-TV-Z]{26}$/);
    const [row] = host.sql('SELECT result_text, result_value_type, outcome, created_at = last_accessed_at AS same FROM processing_results');
    expect(row).toEqual({ outcome: 'success', result_text: 'Hallo\nn. greeting；hi\nA B', result_value_type: 'translation_result_items', same: 1 });
    expect(summarizeResultItems([])).toBe('');
  });

  it('only touches an existing row when nothing forces a refresh, and records a cache run', async () => {
    const { rowId } = await upsertProcessingResult(input());
    host.sql("UPDATE processing_results SET last_accessed_at = 5, provider_label = 'old'");
    const again = await upsertProcessingResult(
      input({ resultItems: null, correlationId: 'corr-1', providerSnapshot: snapshot({ providerLabel: 'DeepL 2' }) }),
    );
    expect(again).toEqual({ rowId, isNew: false });
    const [row] = host.sql('SELECT last_accessed_at, provider_label, result_text FROM processing_results');
    expect(row.last_accessed_at).toBeGreaterThan(5);
    expect(row.provider_label).toBe('DeepL 2');
    expect(row.result_text).toBe('Hallo');
    expect(host.sql('SELECT execution_path, state, outcome, processing_result_id FROM runtime_runs')).toEqual([
      { execution_path: 'cache', outcome: 'success', processing_result_id: rowId, state: 'settled' },
    ]);

    // New items without forceRefresh keep the stored ones.
    await upsertProcessingResult(input({ resultItems: [{ type: 'text', text: 'Neu' }] }));
    expect(host.sql('SELECT result_text FROM processing_results')).toEqual([{ result_text: 'Hallo' }]);
    await upsertProcessingResult(input({ resultItems: [{ type: 'text', text: 'Neu' }], forceRefresh: true }));
    expect(host.sql('SELECT result_text FROM processing_results')).toEqual([{ result_text: 'Neu' }]);
  });

  it('stores errors without a hash in the slot of the key, and errors with a hash over the successful row', async () => {
    const noHash = input({ configHash: null, status: 'error', resultItems: null, failure: { message: 'boom' } });
    const first = await upsertProcessingResult(noHash);
    const second = await upsertProcessingResult({ ...noHash, failure: { message: 'again' } });
    expect(second).toEqual({ rowId: first.rowId, isNew: false });
    expect(host.sql("SELECT outcome, failure_json FROM processing_results WHERE config_hash IS NULL")).toEqual([
      { failure_json: '{"message":"again"}', outcome: 'error' },
    ]);

    const success = await upsertProcessingResult(input());
    expect(success.isNew).toBe(true);
    const failed = await upsertProcessingResult(input({ status: 'error', resultItems: null, failure: { message: 'x' } }));
    expect(failed.rowId).toBe(success.rowId);
    expect(await lookupProcessingResult(key())).toBeNull();
    expect(host.sql('SELECT count(*) AS n FROM processing_results')).toEqual([{ n: 2 }]);
  });

  it('records runs only with a correlation id, with a latency fact when the duration is known', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_700_000_000_000);
    await upsertProcessingResult(input());
    expect(host.sql('SELECT count(*) AS n FROM runtime_runs')).toEqual([{ n: 0 }]);
    await upsertProcessingResult(input({ correlationId: 'c2', durationMs: 250, forceRefresh: true }));
    const [run] = host.sql('SELECT * FROM runtime_runs');
    expect(run).toMatchObject({
      correlation_id: 'c2',
      execution_path: 'runtime',
      started_at_ms: 1_700_000_000_000 - 250,
      ended_at_ms: 1_700_000_000_000,
      extension_id: 'deepl',
      extension_instance_id: 'deepl#a',
      capability_instance_ref_key: CAP,
    });
    expect(host.sql('SELECT run_id, key, type, value, unit, source, visibility, recorded_at_ms FROM runtime_metric_facts')).toEqual([
      { key: 'latency.total', recorded_at_ms: 1_700_000_000_000, run_id: run.id, source: 'host', type: 'latency', unit: 'ms', value: 250, visibility: 'summary' },
    ]);
    // A workflow provider names no extension.
    await upsertProcessingResult(
      input({ correlationId: 'c3', operation: 'lookup', providerSnapshot: snapshot({ providerMeta: { source: 'workflow', instanceId: 'w' } }) }),
    );
    expect(host.sql("SELECT extension_id, extension_instance_id FROM runtime_runs WHERE correlation_id = 'c3'")).toEqual([
      { extension_id: null, extension_instance_id: null },
    ]);
  });

  it('refuses incomplete or mismatching snapshots before writing', async () => {
    const incomplete = snapshot({ capabilityKind: '', capabilityDisplayState: undefined as unknown as string });
    await expect(upsertProcessingResult(input({ providerSnapshot: incomplete }))).rejects.toThrow(
      'upsertProcessingResult: providerSnapshot missing capabilityKind, capabilityDisplayState',
    );
    await expect(upsertProcessingResult(input({ providerRefKey: 'other' }))).rejects.toThrow(
      'upsertProcessingResult: providerSnapshot.providerRefKey "service:deepl#a" does not match cache key providerRefKey "other"',
    );
    const noMeta = snapshot({ providerMeta: null });
    await expect(upsertProcessingResult(input({ providerSnapshot: noMeta, correlationId: 'c' }))).rejects.toThrow(
      'recordRuntimeRun: providerSnapshot missing providerMeta',
    );
    expect(host.sql('SELECT count(*) AS n FROM runtime_runs')).toEqual([{ n: 0 }]);
  });
});

describe('reading and deleting', () => {
  it('falls back on unreadable JSON and fails on an unknown provider source', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { rowId } = await upsertProcessingResult(input());
    host.sql("UPDATE processing_results SET result_items_json = '{', failure_json = 'x', provider_meta_json = '['");
    const record = await getProcessingResultById(rowId);
    expect(record).toMatchObject({ resultItems: null, failure: { message: 'translation.error.unknown' }, providerMeta: null });
    expect(warn).toHaveBeenCalledWith('[history] result_items JSON parse failed:', expect.anything());
    expect(warn).toHaveBeenCalledWith('[history] failure_json parse failed:', expect.anything());

    host.sql('PRAGMA ignore_check_constraints = ON');
    host.sql("UPDATE processing_results SET provider_source = 'plugin'");
    await expect(getProcessingResultById(rowId)).rejects.toThrow('processing-results: unknown provider_source "plugin"');
    expect(await getProcessingResultById('nope')).toBeNull();
    await deleteProcessingResultById(rowId);
    expect(host.sql('SELECT count(*) AS n FROM processing_results')).toEqual([{ n: 0 }]);
  });

  it('deletes a capability instance with the sources nothing else uses', async () => {
    const other = 'capability-ref:v1:service:x:cap-01hyyyyyyyyyyyyyyyyyyyyyyy';
    host.sql("INSERT INTO text_sources (id, text, normalized_text) VALUES ('S3', 'c', 'c')");
    await upsertProcessingResult(input({ contextSourceId: 'S2' }));
    await upsertProcessingResult(input({ sourceId: 'S3', operation: 'lookup' }));
    await upsertProcessingResult(
      input({ sourceId: 'S3', capabilityInstanceRefKey: other, providerSnapshot: snapshot({ capabilityInstanceRefKey: other }) }),
    );
    expect(await listDistinctProcessingCapabilityInstanceRefKeys()).toEqual([CAP, other].sort());
    expect(await deleteProcessingResultsByCapabilityInstanceRefKey(CAP)).toBe(2);
    expect(host.sql('SELECT id FROM text_sources ORDER BY id')).toEqual([{ id: 'S3' }]);
    expect(await deleteProcessingResultsByCapabilityInstanceRefKey('none')).toBe(0);
  });

  it('deletes a source with its results and clears links to it', async () => {
    await upsertProcessingResult(input({ sourceId: 'S2', contextSourceId: 'S1', correlationId: 'c' }));
    await upsertProcessingResult(input());
    await deleteTextSourceCascade('S1');
    expect(host.sql('SELECT source_id, context_source_id FROM processing_results')).toEqual([
      { context_source_id: null, source_id: 'S2' },
    ]);
    expect(host.sql('SELECT source_id FROM runtime_runs')).toEqual([{ source_id: 'S2' }]);
  });
});
