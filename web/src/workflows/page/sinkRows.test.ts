import { describe, expect, it } from 'vitest';

import type { SinkField } from '../../executables/types';
import { buildSinkInput } from '../dataNodes';
import { queryJsonPath } from '../jsonPath';
import type { StepNode } from '../types';
import { textValue } from '../values';
import {
  addRow,
  constantKind,
  constantOfKind,
  joinToText,
  patchRow,
  pathForKey,
  readSinkRows,
  removeRow,
  sinkIssuesByRow,
  targetKeyPatch,
  textToJoin,
  withRequiredFieldRows,
} from './sinkRows';

const sinkStep = (reserved?: unknown, extra: Record<string, unknown> = {}): StepNode => ({
  nodeType: 'step',
  nodeId: 'n1',
  executableId: 'ext:notes/save',
  params: { ...extra, ...(reserved === undefined ? {} : { __workflowSink: reserved }) },
});

describe('paths for target keys', () => {
  it.each([
    ['title', '$.title'],
    ['_id$', '$._id$'],
    ['odd key', '$["odd key"]'],
    ['1st', '$["1st"]'],
    ['a-b', '$["a-b"]'],
    ['a.b', '$["a.b"]'],
    ['say "hi"', '$["say \\"hi\\""]'],
    ['back\\slash', '$["back\\\\slash"]'],
    ['line\nfeed\ttab', '$["line\\nfeed\\ttab"]'],
    ["it's", '$["it\'s"]'],
    ['名前', '$["名前"]'],
  ])('%j → %s, which reads that key back', (key, path) => {
    expect(pathForKey(key)).toBe(path);
    expect(queryJsonPath({ [key]: 7, other: 1 }, path)).toMatchObject({ ok: true, matches: [7] });
  });
});

describe('Add required fields', () => {
  const fields: SinkField[] = [
    { key: 'title', required: true },
    { key: 'odd "key"', required: true },
    { key: 'body', required: true, defaultValue: '' },
    { key: 'tags' },
    { key: 'mapped', required: true },
  ];

  it('adds one escaped path row per required field without a default that no row maps, keeping what is stored', () => {
    const kept = { targetKey: 'mapped', source: 'constant', constant: 'x', note: 'mine' };
    const step = withRequiredFieldRows(sinkStep({ version: 2, targetMappings: [kept] }, { other: 1 }), fields);
    expect(step.params).toEqual({
      other: 1,
      __workflowSink: {
        version: 2,
        targetMappings: [
          kept,
          { targetKey: 'title', source: 'path', path: '$.title', htmlEscape: true },
          { targetKey: 'odd "key"', source: 'path', path: '$["odd \\"key\\""]', htmlEscape: true },
        ],
      },
    });
    expect(withRequiredFieldRows(step, fields)).toEqual(step);
  });

  it('starts a list when nothing usable is stored', () => {
    for (const stored of [undefined, 'junk', { targetMappings: 'junk' }]) {
      expect(readSinkRows(withRequiredFieldRows(sinkStep(stored), [{ key: 'title', required: true }])).rows).toEqual([
        { targetKey: 'title', source: 'path', path: '$.title', htmlEscape: true },
      ]);
    }
  });

  it('builds rows the sink input accepts', () => {
    const declared = [{ key: 'odd "key"', required: true, valueType: 'text' as const }];
    const step = withRequiredFieldRows(sinkStep(), declared);
    const input = buildSinkInput('ext:notes/save', { ...textValue('x'), valueType: 'json', value: { 'odd "key"': '<b>' } }, step.params!, { kind: 'target-fields', targetFields: declared });
    expect(input.fields).toEqual({ 'odd "key"': '&lt;b&gt;' });
  });
});

describe('editing rows', () => {
  const stored = {
    targetMappings: [
      { targetKey: 'title', source: 'path', path: '$.title', join: ', ', fallback: 'none', omitIfEmpty: true, future: { keep: 1 } },
      { targetKey: 'body', source: 'template', template: '{{text}}', htmlEscape: false },
      'not a row',
    ],
  };

  it('reads the stored rows as they are and writes back only the field edited', () => {
    const step = sinkStep(stored);
    expect(readSinkRows(step)).toEqual({ rows: stored.targetMappings, invalid: false });
    const edited = patchRow(step, 1, { template: '{{title}}' });
    expect(readSinkRows(edited).rows).toEqual([stored.targetMappings[0], { ...(stored.targetMappings[1] as object), template: '{{title}}' }, 'not a row']);
    // Switching the source keeps the other source's text for a switch back.
    const switched = patchRow(patchRow(step, 0, { source: 'constant' }), 0, { source: 'path' });
    expect(readSinkRows(switched).rows[0]).toEqual(stored.targetMappings[0]);
    expect(readSinkRows(patchRow(step, 0, { fallback: undefined, omitIfEmpty: undefined })).rows[0]).toEqual({
      targetKey: 'title',
      source: 'path',
      path: '$.title',
      join: ', ',
      future: { keep: 1 },
    });
    expect(patchRow(step, 2, { targetKey: 'x' })).toBe(step);
  });

  it('adds a row for the first unmapped field and removes rows by index', () => {
    const step = sinkStep(stored);
    const fields: SinkField[] = [{ key: 'title' }, { key: 'body' }, { key: 'due date' }];
    expect(readSinkRows(addRow(step, fields)).rows[3]).toEqual({ targetKey: 'due date', source: 'path', path: '$["due date"]', htmlEscape: true });
    expect(readSinkRows(addRow(step, fields.slice(0, 2))).rows[3]).toEqual({ targetKey: '', source: 'path', path: '', htmlEscape: true });
    expect(readSinkRows(removeRow(step, 0)).rows).toEqual(stored.targetMappings.slice(1));
    expect(readSinkRows(removeRow(removeRow(removeRow(step, 0), 0), 0))).toEqual({ rows: [], invalid: false });
  });

  it.each<[Record<string, unknown>, string, Record<string, unknown>]>([
    [{ targetKey: 'title', path: '$.title' }, 'due date', { targetKey: 'due date', path: '$["due date"]' }],
    [{ targetKey: '', path: '' }, 'title', { targetKey: 'title', path: '$.title' }],
    [{ targetKey: 'title', path: '$.items[0].text' }, 'body', { targetKey: 'body' }],
    [{ targetKey: 'title', path: '$.title' }, '', { targetKey: '' }],
  ])('pointing %j at %j patches %j', (row, key, patch) => {
    expect(targetKeyPatch(row, key)).toEqual(patch);
  });

  it.each<[unknown, string, unknown]>([
    [undefined, 'text', ''],
    [12, 'text', '12'],
    ['12', 'number', 12],
    ['twelve', 'number', 0],
    [true, 'number', 0],
    ['x', 'true', true],
    ['x', 'null', null],
    [{ a: 1 }, 'text', ''],
  ])('a constant %j becomes %s as %j', (previous, kind, expected) => {
    expect(constantOfKind(kind as never, previous)).toEqual(expected);
    expect(constantKind(expected)).toBe(expected === true ? 'true' : kind);
  });

  it.each([
    ['\n', '\\n'],
    [', ', ', '],
    ['\t|\\', '\\t|\\\\'],
    ['', ''],
  ])('a join %j is typed as %s and read back', (join, typed) => {
    expect(joinToText(join)).toBe(typed);
    expect(textToJoin(typed)).toBe(join);
  });
});

describe('issues by row', () => {
  const sink = {
    kind: 'target-fields',
    targetFields: [{ key: 'title', required: true }, { key: 'body', required: true }, { key: 'html', allowHtml: true }, { key: 'note' }],
  };

  it('puts each issue on its row and the unmapped required field above them', () => {
    const step = sinkStep({
      targetMappings: [
        { targetKey: 'title', source: 'path', path: '$.title' },
        { targetKey: 'note', source: 'path', path: '$[?(@.x)]' },
        { targetKey: 'title', source: 'template', template: '{{text}}' },
        { targetKey: '', source: 'constant' },
        { targetKey: 'note', source: 'constant', htmlEscape: false },
        { targetKey: 'html', source: 'path', path: '$.html', htmlEscape: false },
        { targetKey: 'stray', source: 'path', path: '$.x' },
      ],
    });
    const issues = sinkIssuesByRow(step, sink);
    expect(issues.general.map((i) => [i.code, i.key])).toEqual([['requiredFieldMissing', 'body']]);
    expect(issues.rows.map((row) => row.map((i) => i.code))).toEqual([
      [],
      ['invalidPath'],
      ['duplicateTargetKey'],
      ['unknownTargetKey'],
      ['constantMissing', 'htmlNotAllowed', 'duplicateTargetKey'],
      [],
      ['unknownTargetKey'],
    ]);
  });

  it('has only general issues when nothing usable is stored or no field is declared', () => {
    expect(sinkIssuesByRow(sinkStep('junk'), sink)).toEqual({ general: [{ severity: 'error', code: 'invalidTargetMappings' }], rows: [] });
    const rows = { targetMappings: [{ targetKey: 'title', source: 'path', path: '' }] };
    expect(sinkIssuesByRow(sinkStep(rows), { kind: 'target-fields', targetFields: [] })).toEqual({ general: [{ severity: 'error', code: 'missingTargetFields' }], rows: [[]] });
  });
});
