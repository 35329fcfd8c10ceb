import { describe, expect, it, vi } from 'vitest';
import { outcomeFeedback, workflowExecutable } from './asExecutable';
import { EXPRESSION_VERSION } from './expressions';
import type { WorkflowNode } from './types';
import { harness, step, wf } from './__fixtures__/engineHarness';

describe('workflow engine', () => {
  it('runs read-clipboard → change case → copy and traces three successful steps', async () => {
    const h = harness([wf('user:workflow/wf-00000001', [step('app:workflow/source/read-clipboard'), step('app:text/change-case', { type: 'uppercase' }), step('app:core/copy')])]);
    const outcome = await h.engine.run({ id: 'user:workflow/wf-00000001', trigger: 'keyboard' });
    expect(outcome).toMatchObject({ outcome: 'success', value: { type: 'text', value: 'VELNOR' } });
    expect(h.clipboard()).toBe('VELNOR');
    const trace = h.traces()['user:workflow/wf-00000001'];
    expect(trace.steps.map((s) => s.status)).toEqual(['success', 'success', 'success']);
    expect(h.track).toHaveBeenCalledWith('workflow_executed', expect.objectContaining({ success: true, workflow_origin: 'user' }));
  });

  it('fails a translate-first workflow started from the capsule with the caller text', async () => {
    const workflow = wf('user:workflow/wf-00000002', [step('app:translation/translate')]);
    const h = harness([workflow]);
    const { definition } = workflowExecutable(workflow, { run: (args) => h.engine.run(args), inputOf: (id) => h.map.get(id)?.input, translate: (k) => k });
    expect(definition.input).toBe('void');
    const feedback = await definition.execute({ text: 'hello', trigger: 'drag-select', cursorPosition: { x: 1, y: 2 } });
    expect(feedback).toEqual({ message: 'feature.app.translation.translate: workflow.error.inputContractMismatch:text:void', level: 'error' });
  });

  it('lets the mini panel take a bare cursor-word press instead of running', async () => {
    const preset = { id: 'app:workflow/cursor-translate-word', label: 'x', startMode: 'none' as const, nodes: [step('app:ocr/cursor-capture')] };
    const run = vi.fn(async () => ({ outcome: 'rejected-concurrent' as const }));
    const switchCursorWordScope = vi.fn(async () => true);
    const { definition } = workflowExecutable(preset, { run, inputOf: () => 'void', translate: (k) => k, switchCursorWordScope });
    await definition.execute({ trigger: 'keyboard', cursorPosition: { x: 5, y: 6 } });
    expect(switchCursorWordScope).toHaveBeenCalledWith({ x: 5, y: 6 });
    expect(run).not.toHaveBeenCalled();
    await definition.execute({ trigger: 'keyboard', cursorPosition: { x: 5, y: 6 }, surfaceInteraction: { surface: 'capsule' } });
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('refuses a second top-level run while one is running', async () => {
    let release!: () => void;
    const h = harness([wf('user:workflow/wf-00000003', [step('test:slow')])]);
    h.map.register({ id: 'test:slow', label: 'slow', category: 'app', entryType: 'executable', input: 'void', output: 'void', execute: () => new Promise<void>((r) => (release = r)) });
    const first = h.engine.run({ id: 'user:workflow/wf-00000003' });
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    expect(await h.engine.run({ id: 'user:workflow/wf-00000003' })).toEqual({ outcome: 'rejected-concurrent' });
    const english = (key: string) => (key === 'workflow.toast.inProgress' ? 'A workflow is already running, please wait' : key);
    expect(outcomeFeedback(await h.engine.run({ id: 'user:workflow/wf-00000003' }), { translate: english })).toEqual({
      message: 'A workflow is already running, please wait',
      level: 'warning',
    });
    release();
    expect(await first).toMatchObject({ outcome: 'success' });
  });

  it('fails a workflow that calls itself at once', async () => {
    const h = harness([
      wf('user:workflow/wf-0000000a', [step('user:workflow/wf-0000000b')]),
      wf('user:workflow/wf-0000000b', [step('user:workflow/wf-0000000a')]),
    ]);
    const outcome = await h.engine.run({ id: 'user:workflow/wf-0000000a' });
    expect(outcome).toMatchObject({ outcome: 'failed', failedStepIndex: 0, error: 'Workflow "user:workflow/wf-0000000a" calls itself' });
  });

  it('cancels the run when the prompt surface cannot open, so the next run starts', async () => {
    const ask = { version: EXPRESSION_VERSION, expressionType: 'ask-each-time', promptId: 'p', label: 'Case?', expectedType: 'text' };
    const h = harness([wf('user:workflow/wf-00000004', [step('app:workflow/source/read-clipboard'), step('app:text/change-case', { type: ask })])], {
      surface: { open: async () => Promise.reject(new Error('light window gone')), close: async () => {} },
    });
    expect(await h.engine.run({ id: 'user:workflow/wf-00000004' })).toMatchObject({ outcome: 'canceled', canceledAtStep: 1 });
    expect(h.track).toHaveBeenCalledWith('workflow_canceled', expect.anything());
    expect(await h.engine.run({ id: 'user:workflow/wf-00000004' })).toMatchObject({ outcome: 'canceled' });
  });

  it('answers a prompt and uses the value', async () => {
    const ask = { version: EXPRESSION_VERSION, expressionType: 'ask-each-time', promptId: 'p', label: 'Case?', expectedType: 'text' };
    const h = harness([wf('user:workflow/wf-00000005', [step('app:workflow/source/read-clipboard'), step('app:text/change-case', { type: ask })])]);
    const running = h.engine.run({ id: 'user:workflow/wf-00000005' });
    await vi.waitFor(() => expect(h.prompts.active()).not.toBeNull());
    const session = h.prompts.active()!;
    expect(h.prompts.submit(session.sessionId, session.revision, 'lowercase')).toEqual({ ok: true });
    expect(await running).toMatchObject({ outcome: 'success', value: { value: 'velnor' } });
  });

  it('repeats over a list without storing traces for the children', async () => {
    const source = { version: EXPRESSION_VERSION, expressionType: 'current-input' };
    const h = harness([
      wf('user:workflow/wf-00000006', [{ nodeType: 'repeat', nodeId: 'r1', source, body: [step('app:text/change-case', { type: 'uppercase' })], outputMode: 'list' }], {
        startMode: 'none',
      }),
    ]);
    const outcome = await h.engine.run({ id: 'user:workflow/wf-00000006', startInput: { type: 'json', value: ['a', 'b', 'c'] } });
    expect(outcome).toMatchObject({ outcome: 'success', value: { type: 'json', value: ['A', 'B', 'C'] } });
    expect(Object.keys(h.traces())).toEqual(['user:workflow/wf-00000006']);
    const control = h.traces()['user:workflow/wf-00000006'].steps[0].control as { iterations: number; children: unknown[] };
    expect(control.iterations).toBe(3);
    expect(control.children).toHaveLength(3);
  });

  it('reports the failing parallel branch in branch order and keeps the carry after a skipped step', async () => {
    const h = harness([
      wf('user:workflow/wf-00000007', [
        step('app:workflow/source/read-clipboard'),
        step('app:text/change-case', { type: 'uppercase' }, undefined),
        {
          nodeType: 'parallel',
          nodeId: 'p1',
          branches: [
            { branchId: 'left', label: 'Left', nodes: [step('app:text/change-case', { type: 'lowercase' })] },
            { branchId: 'right', label: 'Right', nodes: [step('app:workflow/json-extract', { path: '$.a' })] },
          ],
        },
      ]),
      wf('user:workflow/wf-00000008', [
        step('app:workflow/source/read-clipboard'),
        { ...step('app:text/change-case', { type: 'uppercase' }), when: { textLength: { min: 100 } } } as WorkflowNode,
        step('app:workflow/debug-preview'),
      ]),
    ]);
    const outcome = await h.engine.run({ id: 'user:workflow/wf-00000007' });
    expect(outcome).toMatchObject({ outcome: 'failed', error: 'workflow.error.parallelBranchFailed:p1:right:workflow.error.inputContractMismatch:json:text' });
    expect(await h.engine.run({ id: 'user:workflow/wf-00000008' })).toMatchObject({ outcome: 'success', value: { value: 'velnor' } });
    expect(h.traces()['user:workflow/wf-00000008'].steps[1].status).toBe('skipped');
  });

  it('keeps named variables: add to a text makes a list', async () => {
    const h = harness([
      wf('user:workflow/wf-00000009', [
        step('app:workflow/source/read-clipboard'),
        step('app:workflow/variable/set', { variableId: 'v', name: 'V' }),
        step('app:text/change-case', { type: 'uppercase' }),
        step('app:workflow/variable/add', { variableId: 'v', name: 'V' }),
      ]),
    ]);
    expect(await h.engine.run({ id: 'user:workflow/wf-00000009' })).toMatchObject({ outcome: 'success', value: { type: 'json', value: ['velnor', 'VELNOR'] } });
  });

  it('fails an empty workflow and a scope error at step 0', async () => {
    const ref = { version: EXPRESSION_VERSION, expressionType: 'magic-variable', source: 'step-output', nodeId: 'inner' };
    const h = harness([
      wf('user:workflow/wf-0000000c', []),
      wf('user:workflow/wf-0000000d', [
        { nodeType: 'branch', condition: {}, then: [step('app:text/change-case', { type: 'uppercase' }, 'inner')], else: [] },
        step('app:text/change-case', { type: ref }),
      ]),
    ]);
    expect(await h.engine.run({ id: 'user:workflow/wf-0000000c' })).toMatchObject({ outcome: 'failed', failedStepIndex: 0, error: 'empty workflow' });
    expect(await h.engine.run({ id: 'user:workflow/wf-0000000d' })).toMatchObject({
      outcome: 'failed',
      error: 'workflow.error.scopeMissingJoin:step-1:$.type:inner',
    });
  });

  it('keeps secret parameters out of the stored workflow and the trace, and reads them when the step runs', async () => {
    const seen: unknown[] = [];
    const h = harness([]);
    h.map.register({
      id: 'test:secret',
      label: 'secret',
      category: 'app',
      entryType: 'executable',
      input: 'text',
      output: 'text',
      paramsSchema: [{ name: 'apiKey', type: 'input', secret: true }],
      execute: (ctx) => {
        seen.push(ctx.params?.apiKey);
        return 'done';
      },
    });
    const saved = await h.store.add(wf('user:workflow/wf-0000000e', [step('app:workflow/source/read-clipboard'), step('test:secret', { apiKey: 'sk-TOPSECRET' })]));
    expect(JSON.stringify(h.stored())).not.toContain('sk-TOPSECRET');
    expect(JSON.stringify(saved)).toContain('__velnorCredentialRef');
    expect(await h.engine.run({ id: 'user:workflow/wf-0000000e' })).toMatchObject({ outcome: 'success' });
    expect(seen).toEqual(['sk-TOPSECRET']);
    expect(JSON.stringify(h.traces())).not.toContain('sk-TOPSECRET');
    const [copy] = await h.store.batchCopy(['user:workflow/wf-0000000e']);
    expect(Object.values(h.vault.getAll(h.vault.scope(copy.id)))).toEqual(['sk-TOPSECRET']);
    await h.store.delete('user:workflow/wf-0000000e');
    expect(h.vault.getAll(h.vault.scope('user:workflow/wf-0000000e'))).toEqual({});
  });
});
