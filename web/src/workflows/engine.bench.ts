// A 20-step workflow over executables that answer at once, with in-memory
// stores and the trace saved. Target: median under 4 ms a run; the cost per
// step is printed at the end.
// Run: npx vitest bench --run src/workflows/engine.bench.ts (from web/)
import { bench, describe } from 'vitest';
import { WorkflowEngine } from './engine';
import { PromptService } from './prompt';
import { TraceStore, type RunTrace } from './traces';
import type { Workflow } from './types';
import { BUILTIN_DECLARATIONS, builtinDefinition } from '../executables/builtins';
import { ExecutableMap } from '../executables/registry';

const STEPS = 20;
const map = new ExecutableMap();
for (const id of ['app:text/change-case', 'app:text/clean', 'app:text/replace']) map.register(builtinDefinition(BUILTIN_DECLARATIONS.find((d) => d.id === id)!));
const modes = [
  ['app:text/change-case', { type: 'uppercase' }],
  ['app:text/clean', { type: 'trim' }],
  ['app:text/replace', { find: 'A', replace: 'b' }],
  ['app:text/change-case', { type: 'lowercase' }],
] as const;
const workflow: Workflow = {
  id: 'user:workflow/wf-bench001',
  label: 'bench',
  startMode: 'none',
  nodes: Array.from({ length: STEPS }, (_, i) => ({ nodeType: 'step' as const, executableId: modes[i % 4][0], params: { ...modes[i % 4][1] }, nodeId: `0000${String(i).padStart(4, '0')}` })),
};
let traces: Record<string, RunTrace> = {};
const engine = new WorkflowEngine({
  findWorkflow: (id) => (id === workflow.id ? workflow : undefined),
  executable: (id) => map.get(id),
  catalogEntry: () => undefined,
  label: (key) => key,
  track: () => {},
  traces: new TraceStore({ read: () => traces, write: async (next) => void (traces = next) }),
  prompts: new PromptService({ open: async () => {}, close: async () => {} }),
  captureSelection: async () => ({ status: 'unavailable' }),
  readClipboard: async () => '',
  vault: { get: () => null, getAll: () => ({}), setAll: async () => {}, clear: async () => {}, scope: (id) => id },
});

const durations: number[] = [];

describe('workflow engine', () => {
  bench(
    `${STEPS}-step workflow`,
    async () => {
      const started = performance.now();
      const outcome = await engine.run({ id: workflow.id, startInput: { type: 'text', value: '  A quick   brown fox  ' } });
      durations.push(performance.now() - started);
      if (outcome.outcome !== 'success') throw new Error(JSON.stringify(outcome));
    },
    {
      teardown: () => {
        if (!durations.length) return;
        const sorted = [...durations].sort((a, b) => a - b);
        const median = sorted[Math.floor(sorted.length / 2)];
        console.log(`[engine bench] median ${median.toFixed(3)} ms a run, ${((median / STEPS) * 1000).toFixed(1)} µs a step (target: under 4 ms a run)`);
        durations.length = 0;
      },
    },
  );
});
