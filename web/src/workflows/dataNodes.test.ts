import { describe, expect, it } from 'vitest';
import { buildJson, runJsonExtract, runTextRender } from './dataNodes';
import { queryJsonPath } from './jsonPath';
import { renderTemplate } from './templates';
import { jsonValue, summarizeValue, textValue } from './values';

describe('JSONPath dialect', () => {
  it.each([
    ['$[?(@.x)]', 'filter'],
    ['$..[?(@.price<10)]', 'filter'],
    ['$.a[@.length-1]', 'current-node-expression'],
    ['$.a[(1)]', 'script-or-function'],
    ['$[0,1]', 'union'],
    ['$[0:2]', 'slice'],
    ['$.a=1', 'comparison-expression'],
    ['$.a&b', 'boolean-expression'],
  ])('refuses %s as disabled syntax of kind %s', (path, kind) => {
    const result = queryJsonPath({}, path);
    expect(result).toMatchObject({ ok: false, error: { code: 'workflow.jsonPath.disabledSyntax', detail: kind } });
  });

  it.each(['$.a^', '$.a~', '$.`a', '$.a..'])('refuses the library extension %s as invalid syntax', (path) => {
    expect(queryJsonPath({ a: 1 }, path)).toMatchObject({ ok: false, error: { code: 'workflow.jsonPath.invalidSyntax', message: 'Invalid JSONPath' } });
  });

  it('reads quoted names literally', () => {
    expect(queryJsonPath({ '*': 1, b: 2 }, "$['*']")).toEqual({ ok: true, path: "$['*']", matches: [1] });
    expect(queryJsonPath({ 'a.b': 1, a: { b: 2 } }, "$['a.b']")).toMatchObject({ matches: [1] });
    expect(queryJsonPath({ $: 3, '~': 4, "it's": 5 }, `$["$"]`)).toMatchObject({ matches: [3] });
    expect(queryJsonPath({ "it's": 5 }, "$['it\\'s']")).toMatchObject({ matches: [5] });
    expect(queryJsonPath({ 'a?': 6 }, "$['a?']")).toMatchObject({ matches: [6] });
  });

  it('evaluates names, indexes, wildcards and descendants', () => {
    const data = { a: [{ x: 1 }, { x: 2, y: { x: 3 } }], b: 'q' };
    expect(queryJsonPath(data, '$.a[1].x')).toMatchObject({ matches: [2] });
    expect(queryJsonPath(data, '$.a[-1].y.x')).toMatchObject({ matches: [3] });
    expect(queryJsonPath(data, '$.a[*].x')).toMatchObject({ matches: [1, 2] });
    expect((queryJsonPath(data, '$..x') as { matches: number[] }).matches.sort()).toEqual([1, 2, 3]);
    expect(queryJsonPath(data, 'a[0]', { allowShorthand: true })).toMatchObject({ path: '$.a[0]', matches: [{ x: 1 }] });
    expect(queryJsonPath(data, '  ')).toMatchObject({ ok: false, error: { code: 'workflow.jsonPath.emptyPath' } });
    expect(queryJsonPath(data, 'a')).toMatchObject({ ok: false, error: { code: 'workflow.jsonPath.rootRequired' } });
  });
});

describe('templates and data nodes', () => {
  it('renders placeholders and reports missing values', () => {
    expect(renderTemplate({ name: 'world' }, { template: 'Hello {{name}}' })).toBe('Hello world');
    expect(() => renderTemplate({}, { template: 'Hello {{name}}', missingBehavior: 'fail' })).toThrow('workflow.error.textRenderMissing:$.name');
    expect(() => renderTemplate({}, { template: '{{[?(@.x)]}}' })).toThrow('workflow.jsonPath.disabledSyntax:$[?(@.x)]:filter');
    expect(renderTemplate({ a: '<b>' }, { template: '{{a}}', htmlEscape: true })).toBe('&lt;b&gt;');
  });

  it('extracts, renders and builds', () => {
    expect(runJsonExtract(jsonValue([1, 2, 3]), { path: '$[*]', outputMode: 'all-text', join: ', ' })).toMatchObject({ valueType: 'text', value: '1, 2, 3' });
    expect(() => runJsonExtract(textValue('x'), { path: '$' })).toThrow('workflow.error.jsonExtractInputType:text');
    expect(() => runJsonExtract(jsonValue({}), { path: '$.a', emptyBehavior: 'fail' })).toThrow('workflow.error.jsonExtractEmpty:$.a');
    expect(runTextRender(textValue('hi'), { template: '<{{text}}>', htmlEscape: false })).toMatchObject({ value: '<hi>', metadata: { outputFormat: 'plain', htmlEscape: false } });
    const built = buildJson(jsonValue({ user: { name: 'a' }, tags: ['x', 'y'] }), {
      mappings: [
        { key: 'name', path: '$.user.name' },
        { key: 'tags', path: '$.tags[*]', join: '|' },
        { key: 'fixed', source: 'constant', constant: 3 },
        { key: 'gone', path: '$.nope', omitIfEmpty: true },
        { key: 'fallback', path: '$.nope', fallback: 'none' },
      ],
    });
    expect(built.output?.value).toEqual({ name: 'a', tags: 'x|y', fixed: 3, fallback: 'none' });
    expect(buildJson(jsonValue({}), { mappings: [{ key: '' }] }).issues[0].code).toBe('workflow.jsonBuild.emptyKey');
  });

  it('keeps large values out of summaries', () => {
    const big = textValue('x'.repeat(40_000));
    expect(summarizeValue(big)).toMatchObject({ truncated: true, sizeBytes: 40_000 });
    expect(summarizeValue(big).value).toBeUndefined();
    expect(summarizeValue(textValue('  a \n b ')).preview).toBe('a b');
  });
});
