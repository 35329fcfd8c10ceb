import { describe, expect, it } from 'vitest';
import { BUILTIN_DECLARATIONS, builtinCatalogEntry } from '../executables/builtins';
import type { CatalogEntry } from '../executables/types';
import { workflowNodeExecutables } from './sources';
import type { Workflow } from './types';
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
});
