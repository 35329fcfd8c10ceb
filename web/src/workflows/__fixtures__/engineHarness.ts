// An engine over in-memory stores, a vault and a few built-ins, for tests.
import { vi } from 'vitest';
import { builtinCatalogEntry, builtinDefinition, BUILTIN_DECLARATIONS } from '../../executables/builtins';
import { ExecutableCatalog, ExecutableMap } from '../../executables/registry';
import type { ExecutableDefinition } from '../../executables/types';
import { WorkflowEngine, type EngineDeps } from '../engine';
import { PromptService, type PromptSurface } from '../prompt';
import type { SecretVault } from '../secrets';
import { workflowNodeExecutables } from '../sources';
import { WorkflowStore } from '../store';
import { TraceStore, type RunTrace } from '../traces';
import type { Workflow, WorkflowNode } from '../types';

export function memoryVault(): SecretVault & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    scope: (id) => `workflow/${id}/params`,
    get: (scope, field) => data.get(`${scope}::${field}`) ?? null,
    getAll: (scope) => Object.fromEntries([...data].filter(([k]) => k.startsWith(`${scope}::`)).map(([k, v]) => [k.slice(scope.length + 2), v])),
    setAll: async (scope, fields) => {
      for (const [f, v] of Object.entries(fields)) data.set(`${scope}::${f}`, v);
    },
    clear: async (scope) => {
      for (const k of [...data.keys()]) if (k.startsWith(`${scope}::`)) data.delete(k);
    },
  };
}

export function harness(workflows: Workflow[], options: { surface?: PromptSurface; clipboard?: string; captureSelection?: EngineDeps['captureSelection'] } = {}) {
  const map = new ExecutableMap();
  const catalog = new ExecutableCatalog();
  for (const id of ['app:text/change-case', 'app:translation/translate', 'app:workflow/json-extract', 'app:workflow/debug-preview']) {
    const d = BUILTIN_DECLARATIONS.find((x) => x.id === id)!;
    map.register(builtinDefinition(d));
    catalog.upsert(builtinCatalogEntry(d));
  }
  let clipboard = options.clipboard ?? 'velnor';
  const copy: ExecutableDefinition = {
    ...builtinDefinition(BUILTIN_DECLARATIONS.find((x) => x.id === 'app:core/copy')!),
    execute: vi.fn(async (ctx) => {
      clipboard = ctx.text ?? '';
      return ctx.text;
    }),
  };
  map.register(copy);
  const nodes = workflowNodeExecutables({ capture: vi.fn(), readClipboard: async () => clipboard, nativePrompt: async () => null });
  map.registerMany(nodes.definitions);
  catalog.upsertMany(nodes.entries);
  let traces: Record<string, RunTrace> = {};
  const traceStore = new TraceStore({ read: () => traces, write: async (next) => void (traces = next) });
  const surface = options.surface ?? { open: vi.fn(async () => {}), close: vi.fn(async () => {}) };
  const prompts = new PromptService(surface);
  const vault = memoryVault();
  const track = vi.fn();
  let stored = [...workflows];
  const deps: EngineDeps = {
    findWorkflow: (id) => stored.find((w) => w.id === id),
    executable: (id) => map.get(id),
    catalogEntry: (id) => catalog.get(id),
    label: (key) => key,
    track,
    traces: traceStore,
    prompts,
    captureSelection: options.captureSelection ?? vi.fn(async () => ({ status: 'unavailable' })),
    readClipboard: async () => clipboard,
    vault,
  };
  const engine = new WorkflowEngine(deps);
  const store = new WorkflowStore({
    read: () => stored,
    write: async (next) => void (stored = next),
    track,
    removeReferences: async () => {},
    vault,
    secretNames: (id) => (id === 'test:secret' ? ['apiKey'] : []),
    toast: () => {},
  });
  return { engine, map, catalog, traces: () => traces, prompts, vault, track, clipboard: () => clipboard, store, stored: () => stored };
}

export const step = (executableId: string, params?: Record<string, unknown>, nodeId?: string): WorkflowNode => ({
  nodeType: 'step',
  executableId,
  ...(params ? { params } : {}),
  ...(nodeId ? { nodeId } : {}),
});
export const wf = (id: string, nodes: WorkflowNode[], extra: Partial<Workflow> = {}): Workflow => ({ id, label: id, startMode: 'none', nodes, ...extra });

