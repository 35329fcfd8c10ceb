// The translation result stream on the engine's side: the snapshot with its
// revisions, the emission to the panel and mini-panel windows, and the
// callback sets that merge, coalesce and emit each pipeline run's results.
import { applyFailure, createEntry, mergeResultItem, resetEntry } from './resultItems';
import type { FailureRecord, ResultEntry, ResultItem, StreamEventName, StreamPayloads, StreamSnapshot } from './types';
import type { PipelineCallbacks } from './stages';

export const STREAM_TARGETS = ['translation', 'capsule'] as const;

type SnapshotFields = Partial<Omit<StreamSnapshot, 'correlationId' | 'revision' | 'terminal' | 'sources'>>;

/** The one snapshot of the current full request and the revisions it hands out. */
export class StreamSnapshotKeeper {
  private snapshot: StreamSnapshot | null = null;

  begin(correlationId: string, fields: SnapshotFields & { text: string; sourceLang: string | null; targetLang: string }): number {
    this.snapshot = {
      correlationId,
      sourceIds: [],
      sourceMeta: [],
      skipped: [],
      filtered: [],
      cacheHitIds: [],
      ...fields,
      revision: 0,
      terminal: false,
    };
    return this.take();
  }

  drop(): void {
    this.snapshot = null;
  }

  /** The next revision for this id, or nothing when the snapshot is another request's. */
  next(correlationId: string): number | undefined {
    return this.snapshot?.correlationId === correlationId ? this.take() : undefined;
  }

  update(correlationId: string, fields: SnapshotFields): number | undefined {
    if (this.snapshot?.correlationId !== correlationId) return undefined;
    Object.assign(this.snapshot, fields);
    return this.take();
  }

  finish(correlationId: string): number | undefined {
    if (this.snapshot?.correlationId !== correlationId) return undefined;
    this.snapshot.terminal = true;
    return this.take();
  }

  /** A copy with the entries, or null for another id. */
  copy(correlationId: string, entries: ReadonlyMap<string, ResultEntry>): StreamSnapshot | null {
    const s = this.snapshot;
    if (!s || s.correlationId !== correlationId) return null;
    const sources: Record<string, ResultEntry> = {};
    for (const [id, entry] of entries) sources[id] = copyEntry(entry);
    return structuredClone({ ...s, sources });
  }

  private take(): number {
    this.snapshot!.revision += 1;
    return this.snapshot!.revision;
  }
}

function copyEntry(entry: ResultEntry): ResultEntry {
  return { ...entry, results: entry.results.map((item) => ({ ...item })), failure: entry.failure ? { ...entry.failure } : null };
}

/** Sends an event to the panel, then to the mini panel; never waits, never fails. */
export function emitStreamEvent<E extends StreamEventName>(
  emitTo: (target: string, event: string, payload: unknown) => Promise<void>,
  event: E,
  payload: StreamPayloads[E],
): void {
  for (const target of STREAM_TARGETS) {
    try {
      emitTo(target, event, payload).catch(() => undefined);
    } catch {
      // a window that is gone does not stop the stream
    }
  }
}

export function flushIntervalMs(sourceCount: number): number {
  return sourceCount <= 4 ? 100 : Math.min(1000, 100 * sourceCount);
}

/** What a callback set needs of the engine. */
export interface StreamHost {
  entries: Map<string, ResultEntry>;
  isCurrent(correlationId: string): boolean;
  nextRevision(correlationId: string): number | undefined;
  emit<E extends StreamEventName>(event: E, payload: StreamPayloads[E]): void;
  /** Counts one use of the source's capability after it finished. */
  countUsage(sourceId: string): void;
}

export interface StreamCallbackOptions {
  mode: 'translate' | 'fallback' | 'lookupWords' | 'translateProviderRef' | 'translateText';
  sourceCount?: number;
  inputChars?: number;
  contextChars?: number;
}

export interface StreamCallbacks extends PipelineCallbacks {
  isCurrent(): boolean;
  cleanup(): void;
}

/** Counters of one run, written as one line when the run ends. */
export class StreamReport {
  chunks = 0;
  ipc = 0;
  maxTextLen = 0;
  snapshotCharsTotal = 0;
  emittedSnapshotCharsTotal = 0;
  private readonly chunksPerSource = new Map<string, number>();
  private readonly done = new Set<string>();
  private readonly errors = new Set<string>();
  private readonly started = performance.now();

  constructor(
    private readonly correlationId: string,
    private readonly options: StreamCallbackOptions & { flushMs?: number; sourceCount: number },
  ) {}

  chunk(sourceId: string, item: ResultItem): void {
    this.chunks += 1;
    this.chunksPerSource.set(sourceId, (this.chunksPerSource.get(sourceId) ?? 0) + 1);
    const length = itemLength(item);
    this.snapshotCharsTotal += length;
    this.maxTextLen = Math.max(this.maxTextLen, length);
  }

  emitted(item: ResultItem): void {
    this.ipc += 1;
    this.emittedSnapshotCharsTotal += itemLength(item);
  }

  status(sourceId: string, status: string): void {
    if (status === 'done') this.done.add(sourceId);
    if (status === 'error') this.errors.add(sourceId);
  }

  get savedPct(): number {
    return this.chunks === 0 ? 0 : Math.round(((this.chunks - this.ipc) / this.chunks) * 100);
  }

  /** Writes the report when anything was recorded. */
  write(): void {
    if (this.chunks === 0 && this.done.size === 0 && this.errors.size === 0) return;
    const maxChunksPerSource = Math.max(0, ...this.chunksPerSource.values());
    const reasons = [
      ...(maxChunksPerSource >= 500 ? ['chunksPerSource'] : []),
      ...(this.ipc >= 150 ? ['ipc'] : []),
      ...(this.chunks >= 200 && this.savedPct < 70 ? ['savedPct'] : []),
    ];
    const level = reasons.length > 0 ? 'warn' : 'debug';
    const line =
      `[translation-stream-perf] level=${level} cid=${this.correlationId.slice(0, 8)} mode=${this.options.mode} ` +
      `durationMs=${Math.round(performance.now() - this.started)} inputChars=${this.options.inputChars ?? 0} ` +
      `contextChars=${this.options.contextChars ?? 0} sourceCount=${this.options.sourceCount} sourcesTouched=${this.chunksPerSource.size} ` +
      `chunks=${this.chunks} maxChunksPerSource=${maxChunksPerSource} ipc=${this.ipc} saved=${this.chunks - this.ipc} ` +
      `savedPct=${this.savedPct} flushMs=${this.options.flushMs ?? 0} maxTextLen=${this.maxTextLen} ` +
      `snapshotCharsTotal=${this.snapshotCharsTotal} emittedSnapshotCharsTotal=${this.emittedSnapshotCharsTotal} ` +
      `done=${this.done.size} errors=${this.errors.size} red=${reasons.length > 0 ? reasons.join(',') : 'none'}`;
    if (level === 'warn') console.warn(line);
    else console.debug(line);
  }
}

function itemLength(item: ResultItem): number {
  if (item.type === 'text' && typeof item.text === 'string') return item.text.length;
  if (item.type === 'markdown' && typeof item.content === 'string') return item.content.length;
  return 0;
}

interface ThinkingTimes {
  loadingAt?: number;
  thinkingStart?: number;
  contentStart?: number;
}

/** One pipeline run's callbacks: merge into the engine's entries, park per source and type, flush on a timer. */
export function createStreamCallbacks(host: StreamHost, correlationId: string, instanceCount: number, options: StreamCallbackOptions): StreamCallbacks {
  const sourceCount = options.sourceCount ?? instanceCount;
  const interval = flushIntervalMs(sourceCount);
  const report = new StreamReport(correlationId, { ...options, sourceCount, flushMs: interval });
  const parked = new Map<string, Map<string, ResultItem>>();
  const thinking = new Map<string, ThinkingTimes>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  const isCurrent = () => host.isCurrent(correlationId);
  const entryOf = (id: string) => host.entries.get(id) ?? createEntry('loading');

  const flush = (sourceId: string) => {
    const items = parked.get(sourceId);
    if (!items || items.size === 0) return;
    parked.delete(sourceId);
    if (!isCurrent()) return;
    for (const item of items.values()) {
      report.emitted(item);
      host.emit('translate:result', { correlationId, streamRevision: host.nextRevision(correlationId), sourceId, result: item, fromHistory: false });
    }
  };
  const flushAll = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    for (const id of [...parked.keys()]) flush(id);
  };
  const park = (sourceId: string, key: string, item: ResultItem) => {
    const items = parked.get(sourceId) ?? new Map<string, ResultItem>();
    items.delete(key);
    items.set(key, item);
    parked.set(sourceId, items);
    timer ??= setTimeout(() => {
      timer = null;
      for (const id of [...parked.keys()]) flush(id);
    }, interval);
  };

  const stampThinking = (sourceId: string, item: ResultItem): ResultItem => {
    if (item.type !== 'markdown' || !item.thinking) return item;
    const times = thinking.get(sourceId) ?? {};
    thinking.set(sourceId, times);
    const now = Date.now();
    const id8 = sourceId.slice(0, 8);
    if (times.thinkingStart === undefined) {
      times.thinkingStart = times.loadingAt ?? now;
      console.debug(`[thinking-timer] ${id8} first-thinking-token T=${now} base=${times.thinkingStart} elapsed=${now - times.thinkingStart}ms`);
    }
    if (times.contentStart === undefined && typeof item.content === 'string' && item.content.trim() !== '') {
      times.contentStart = now;
      console.debug(`[thinking-timer] ${id8} content-start T=${now} thinking-duration=${now - times.thinkingStart}ms`);
    }
    return item.thinkingStartedAt === undefined ? { ...item, thinkingStartedAt: times.thinkingStart } : item;
  };

  const injectThinkingDuration = (sourceId: string) => {
    const times = thinking.get(sourceId);
    if (times?.thinkingStart === undefined || times.contentStart === undefined) return;
    const entry = host.entries.get(sourceId);
    const at = entry?.results.findIndex((i) => i.type === 'markdown' && i.thinking && i.thinkingDuration === undefined) ?? -1;
    if (!entry || at < 0) return;
    const duration = times.contentStart - times.thinkingStart;
    const item = { ...entry.results[at], thinkingDuration: duration };
    const results = [...entry.results];
    results[at] = item;
    host.entries.set(sourceId, { ...entry, results });
    park(sourceId, item.type, item);
    console.debug(`[thinking-timer] ${sourceId.slice(0, 8)} done injecting thinkingDuration=${duration}ms`);
  };

  let chunkNumber = 0;
  return {
    isCurrent,
    onResult(sourceId, raw) {
      if (!isCurrent()) return;
      const item = stampThinking(sourceId, raw);
      host.entries.set(sourceId, mergeResultItem(entryOf(sourceId), item));
      report.chunk(sourceId, item);
      chunkNumber += 1;
      park(sourceId, item.type === 'notification' ? `notification:${chunkNumber}` : item.type, item);
    },
    onStatus(sourceId, status) {
      if (!isCurrent()) return;
      if (status === 'loading') {
        host.entries.set(sourceId, resetEntry(host.entries.get(sourceId)));
        const now = Date.now();
        thinking.set(sourceId, { loadingAt: now });
        console.debug(`[thinking-timer] ${sourceId.slice(0, 8)} loading-start T=${now}`);
      } else {
        host.entries.set(sourceId, { ...entryOf(sourceId), status });
        if (status === 'done') injectThinkingDuration(sourceId);
      }
      report.status(sourceId, status);
      flush(sourceId);
      host.emit('translate:status', { correlationId, streamRevision: host.nextRevision(correlationId), sourceId, status });
      if (status === 'done') host.countUsage(sourceId);
    },
    onError(sourceId, failure: FailureRecord) {
      if (!isCurrent()) return;
      const entry = applyFailure(entryOf(sourceId), failure);
      host.entries.set(sourceId, entry);
      report.status(sourceId, 'error');
      flush(sourceId);
      if (entry.failure) {
        host.emit('translate:error', { correlationId, streamRevision: host.nextRevision(correlationId), sourceId, failure: entry.failure });
      } else {
        // Usable results stay; the windows get the warning that replaced the error.
        chunkNumber += 1;
        park(sourceId, `notification:${chunkNumber}`, entry.results[entry.results.length - 1]);
        flush(sourceId);
      }
    },
    cleanup() {
      flushAll();
      if (report.chunks > 0) {
        console.debug(`[engine.batch] chunks=${report.chunks} ipc=${report.ipc} saved=${report.chunks - report.ipc}(${report.savedPct}%)`);
      }
      report.write();
    },
  };
}
