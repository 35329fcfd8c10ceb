// The last run trace of each workflow, in `local.workflow.lastRunTraces`.
import type { Resolution } from './expressions';
import type { ValueSummary } from './values';

export interface TraceStep {
  nodeId: string;
  executableId: string;
  status: 'success' | 'failed' | 'canceled' | 'skipped';
  durationMs: number;
  input?: ValueSummary;
  output?: ValueSummary;
  paramResolutions?: Resolution[];
  error?: string;
  variableAccesses?: Array<Record<string, unknown>>;
  control?: Record<string, unknown>;
  extensionAdapterPath?: string;
  panelSessionIds?: string[];
}

export interface RunTrace {
  workflowId: string;
  runId: string;
  startedAt: number;
  endedAt?: number;
  steps: TraceStep[];
}

export const TRACE_KEY = 'local.workflow.lastRunTraces';
export const TRACE_LIMIT = 50;

export interface TraceStorage {
  read(): unknown;
  write(traces: Record<string, RunTrace>): Promise<void>;
}

const stripValue = (summary: ValueSummary | undefined) => {
  if (!summary?.truncated) return summary;
  const { value: _dropped, ...rest } = summary;
  return rest;
};

/** The traces with this one written, the 50 latest kept, truncated values left out. */
export function withTrace(all: Record<string, RunTrace>, trace: RunTrace): Record<string, RunTrace> {
  const stored: RunTrace = { ...trace, steps: trace.steps.map((s) => ({ ...s, input: stripValue(s.input), output: stripValue(s.output) })) };
  const next = { ...all, [trace.workflowId]: stored };
  const latest = Object.values(next)
    .sort((a, b) => (b.endedAt ?? b.startedAt) - (a.endedAt ?? a.startedAt))
    .slice(0, TRACE_LIMIT);
  return Object.fromEntries(latest.map((t) => [t.workflowId, t]));
}

export class TraceStore {
  private queue: Promise<unknown> = Promise.resolve();

  constructor(private readonly storage: TraceStorage) {}

  private all(): Record<string, RunTrace> {
    const value = this.storage.read();
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, RunTrace>) : {};
  }

  get(workflowId: string): RunTrace | null {
    return this.all()[workflowId] ?? null;
  }

  save(trace: RunTrace): Promise<void> {
    const run = this.queue.then(() => this.storage.write(withTrace(this.all(), trace)));
    this.queue = run.catch(() => {});
    return run;
  }

  clear(workflowId: string): Promise<void> {
    const run = this.queue.then(() => {
      const { [workflowId]: _removed, ...rest } = this.all();
      return this.storage.write(rest);
    });
    this.queue = run.catch(() => {});
    return run;
  }
}

const cut = (text: string) => {
  const trimmed = text.trim();
  return trimmed.length > 180 ? `${trimmed.slice(0, 180)}...` : trimmed;
};

/** The adapter path and panel session ids that a step output's metadata reports. */
export function traceMetadata(metadata: Record<string, unknown> | undefined): Pick<TraceStep, 'extensionAdapterPath' | 'panelSessionIds'> {
  if (!metadata) return {};
  const source = (metadata.workflowTrace && typeof metadata.workflowTrace === 'object' ? metadata.workflowTrace : metadata) as Record<string, unknown>;
  const out: Pick<TraceStep, 'extensionAdapterPath' | 'panelSessionIds'> = {};
  const path = source.extensionAdapterPath ?? source.adapterPath;
  if (typeof path === 'string' && path.trim()) out.extensionAdapterPath = cut(path);
  const ids = source.panelSessionIds ?? source.panelSessionId;
  const list = (Array.isArray(ids) ? ids : [ids]).filter((id): id is string => typeof id === 'string' && id.trim() !== '');
  if (list.length) out.panelSessionIds = list.slice(0, 10).map(cut);
  return out;
}
