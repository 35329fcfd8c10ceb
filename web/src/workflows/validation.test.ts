import { describe, expect, it } from 'vitest';
import { BUILTIN_DECLARATIONS, builtinCatalogEntry } from '../executables/builtins';
import type { CatalogEntry } from '../executables/types';
import { workflowNodeExecutables } from './sources';
import type { Workflow } from './types';
import { EXPRESSION_VERSION } from './expressions';
import { pickerGroups, validateWorkflow } from './validation';

const entries: CatalogEntry[] = [...BUILTIN_DECLARATIONS.map((d) => builtinCatalogEntry(d)), ...workflowNodeExecutables().entries];
const lookup = (id: string) => entries.find((e) => e.id === id);
const wf = (over: Partial<Workflow>): Workflow => ({ id: 'user:workflow/wf-00000001', label: 'W', startMode: 'none', nodes: [], ...over });

describe('workflow editor validation', () => {
  it('requires a name and at least one step', () => {
    const result = validateWorkflow(wf({ label: ' ' }), lookup);
    expect(result.errors.map((e) => [e.code, e.message])).toEqual([
      ['empty-name', 'workflow.validation.emptyName'],
      ['empty-steps', 'workflow.validation.emptySteps'],
    ]);
  });

  it('warns about a translate-only workflow without blocking the save', () => {
    const result = validateWorkflow(wf({ nodes: [{ nodeType: 'step', executableId: 'app:translation/translate' }] }), lookup);
    expect(result.errors).toEqual([]);
    expect(result.warnings).toEqual([{ code: 'missing-source-node', message: 'workflow.validation.missingSourceNode', nodeIndex: 0, nodePath: '0' }]);
  });

  it.each(['selection', 'clipboard', 'user-input'] as const)('asks for no source step when the workflow starts from the %s', (startMode) => {
    const result = validateWorkflow(wf({ startMode, nodes: [{ nodeType: 'step', executableId: 'app:translation/translate' }] }), lookup);
    expect(result.warnings).toEqual([]);
  });

  it('flags required parameters, invalid paths and mismatched steps', () => {
    const result = validateWorkflow(
      wf({
        nodes: [
          { nodeType: 'step', executableId: 'app:workflow/source/read-clipboard' },
          { nodeType: 'step', executableId: 'app:text/replace' },
          { nodeType: 'step', executableId: 'app:workflow/json-extract', params: { path: '$[?(@.a)]' } },
          { nodeType: 'step', executableId: 'app:gone/away' },
        ],
      }),
      lookup,
    );
    expect(result.errors.map((e) => e.code)).toEqual(['required-param-missing', 'invalid-json-path']);
    expect(result.warnings.map((e) => e.code)).toEqual(['io-mismatch', 'orphan-step']);
  });

  it('offers steps by what the position can give', () => {
    const groups = pickerGroups(entries, { previousOutput: null, startMode: 'none' });
    const option = (id: string) => groups.flatMap((g) => g.options).find((o) => o.entry.id === id);
    expect(option('app:core/copy')?.disabledReason).toEqual({ key: 'workflow.editor.reason.needsInput', params: { input: 'workflow.io.text' } });
    expect(option('app:ocr/capture')?.disabledReason).toBeUndefined();
    expect(option('app:capsule/show')?.disabledReason).toEqual({ key: 'workflow.editor.reason.shortcutOnly' });
    expect(option('app:workflow/json-build')).toBeUndefined();
    expect(groups[0].title).toBe('workflow.editor.startModeLabel');
  });

  it('checks parameter expressions against the parameter and its source', () => {
    const custom: CatalogEntry = {
      ...lookup('app:text/replace')!,
      id: 'test:params',
      paramsSchema: [
        { name: 'apiKey', type: 'input', secret: true },
        { name: 'count', type: 'number' },
        { name: 'color', type: 'color' },
        { name: 'answer', type: 'input' },
      ],
    };
    const find = (id: string) => (id === custom.id ? custom : lookup(id));
    const ref = { version: EXPRESSION_VERSION, expressionType: 'magic-variable', source: 'step-output', nodeId: 'src00001' };
    const result = validateWorkflow(
      wf({
        nodes: [
          { nodeType: 'step', executableId: 'app:workflow/source/read-clipboard', nodeId: 'src00001' },
          {
            nodeType: 'step',
            executableId: custom.id,
            nodeId: 'use00001',
            params: {
              apiKey: ref,
              count: ref,
              color: ref,
              answer: { version: EXPRESSION_VERSION, expressionType: 'ask-each-time', promptId: 'p1', label: 'How many?', expectedType: 'number', defaultValue: 'three' },
            },
          },
        ],
      }),
      find,
    );
    expect(result.errors.map((e) => [e.code, e.paramName, e.nodePath])).toEqual([
      ['expression-secret-param', 'apiKey', '1'],
      ['value-ref-type-mismatch', 'count', '1'],
      ['expression-policy-violation', 'color', '1'],
      ['expression-prompt-default-type-mismatch', 'answer', '1'],
    ]);
    expect(result.errors[0].message).toBe('workflow.validation.expressionSecretParam');
  });

  it('places nested and control-node issues at their path, and checks conditions', () => {
    const result = validateWorkflow(
      wf({
        when: { regex: '[', textLength: { min: 1 } },
        nodes: [
          { nodeType: 'step', executableId: 'app:workflow/source/read-clipboard' },
          {
            nodeType: 'parallel',
            nodeId: 'par00001',
            branches: [{ branchId: 'b1', label: 'One', nodes: [{ nodeType: 'step', executableId: 'app:text/replace', when: { timeRange: { start: '9', end: '10:00' } } }] }],
          },
          { nodeType: 'menu', nodeId: 'men00001', options: [] },
        ],
      }),
      lookup,
    );
    expect(result.errors.map((e) => [e.code, e.nodePath ?? null])).toEqual([
      ['condition-regex-invalid', null],
      ['condition-time-range-invalid', '1.branches.b1.0'],
      ['control-menu-options-empty', '2'],
      ['required-param-missing', '1.branches.b1.0'],
    ]);
    expect(result.warnings.map((e) => e.code)).toEqual(['workflow-when-text-unavailable']);
  });
});
