// The restricted JSONPath of workflow data nodes, templates and references:
// root, dot names, bracketed quoted names (taken literally), indexes,
// wildcards and descendants. Filters, scripts, unions, slices and the
// library's own extensions are refused before anything is evaluated; no
// script is ever evaluated.
import { JSONPath } from 'jsonpath-plus';

export type JsonPathErrorCode =
  | 'workflow.jsonPath.emptyPath'
  | 'workflow.jsonPath.rootRequired'
  | 'workflow.jsonPath.disabledSyntax'
  | 'workflow.jsonPath.invalidSyntax';

export interface JsonPathError {
  code: JsonPathErrorCode;
  path: string;
  message: string;
  detail?: string;
}

export type JsonPathResult = { ok: true; path: string; matches: unknown[] } | { ok: false; error: JsonPathError };

const MESSAGES: Record<JsonPathErrorCode, string> = {
  'workflow.jsonPath.emptyPath': 'JSONPath is empty',
  'workflow.jsonPath.rootRequired': 'JSONPath must start with $',
  'workflow.jsonPath.disabledSyntax': 'JSONPath uses syntax disabled by Workflow Data Nodes',
  'workflow.jsonPath.invalidSyntax': 'Invalid JSONPath',
};

export type Token = { type: 'name'; name: string } | { type: 'index'; index: number } | { type: 'wildcard' } | { type: 'descendant' };

const fail = (code: JsonPathErrorCode, path: string, detail?: string): { ok: false; error: JsonPathError } => ({
  ok: false,
  error: { code, path, message: MESSAGES[code], ...(detail !== undefined ? { detail } : {}) },
});

/** The thrown form: code, ":", path and, when present, ":" and the detail. */
export function jsonPathErrorText(error: JsonPathError): string {
  return [error.code, error.path, ...(error.detail !== undefined ? [error.detail] : [])].join(':');
}

/** The path with every quoted string blanked, so that quoted text cannot look like syntax. */
function blankQuoted(path: string): string {
  return path.replace(/'(?:\\.|[^'\\])*'|"(?:\\.|[^"\\])*"/g, (m) => m[0] + ' '.repeat(m.length - 2) + m[m.length - 1]);
}

function disabledKind(path: string): string | null {
  const blanked = blankQuoted(path);
  const brackets = [...blanked.matchAll(/\[([^\]]*)\]/g)].map((m) => m[1]);
  if (blanked.includes('?')) return 'filter';
  if (blanked.includes('@')) return 'current-node-expression';
  if (/[()]/.test(blanked)) return 'script-or-function';
  if (brackets.some((b) => b.includes(','))) return 'union';
  if (brackets.some((b) => b.includes(':'))) return 'slice';
  if (/[=<>]/.test(blanked)) return 'comparison-expression';
  if (/[&|]/.test(blanked)) return 'boolean-expression';
  return null;
}

const NAME_START = /[A-Za-z_$\u0080-\uffff]/;
const NAME_CHAR = /[A-Za-z0-9_$\-\u0080-\uffff]/;

function readQuoted(path: string, start: number): { value: string; end: number } {
  const quote = path[start];
  let value = '';
  for (let i = start + 1; i < path.length; i++) {
    const c = path[i];
    if (c === '\\') {
      const next = path[i + 1];
      if (next === undefined) break;
      value += next === 'n' ? '\n' : next === 't' ? '\t' : next;
      i++;
    } else if (c === quote) {
      return { value, end: i + 1 };
    } else {
      value += c;
    }
  }
  throw new Error(`unterminated string at ${start}`);
}

/** Splits a path that starts with $ into tokens; throws the parser's message on anything else. */
export function tokenize(path: string): Token[] {
  const tokens: Token[] = [];
  let i = 1;
  const readName = (): string => {
    const start = i;
    if (i >= path.length || !NAME_START.test(path[i])) throw new Error(`expected a name at ${i}`);
    while (i < path.length && NAME_CHAR.test(path[i])) i++;
    return path.slice(start, i);
  };
  while (i < path.length) {
    const c = path[i];
    if (c === '.') {
      if (path[i + 1] === '.') {
        tokens.push({ type: 'descendant' });
        i += 2;
        if (path[i] === '[') continue;
      } else {
        i += 1;
      }
      if (path[i] === '*') {
        tokens.push({ type: 'wildcard' });
        i++;
      } else {
        tokens.push({ type: 'name', name: readName() });
      }
    } else if (c === '[') {
      i++;
      while (path[i] === ' ') i++;
      if (path[i] === "'" || path[i] === '"') {
        const { value, end } = readQuoted(path, i);
        tokens.push({ type: 'name', name: value });
        i = end;
      } else if (path[i] === '*') {
        tokens.push({ type: 'wildcard' });
        i++;
      } else {
        const m = /^-?\d+/.exec(path.slice(i));
        if (!m) throw new Error(`unexpected "${path[i] ?? 'end'}" at ${i}`);
        tokens.push({ type: 'index', index: Number(m[0]) });
        i += m[0].length;
      }
      while (path[i] === ' ') i++;
      if (path[i] !== ']') throw new Error(`expected "]" at ${i}`);
      i++;
    } else {
      throw new Error(`unexpected "${c}" at ${i}`);
    }
  }
  if (tokens.length && tokens[tokens.length - 1].type === 'descendant') throw new Error('descendant without a selector');
  return tokens;
}

/** The normalised path, or the error of the checks that run before evaluation. */
export function checkJsonPath(rawPath: string, options: { allowShorthand?: boolean } = {}): { ok: true; path: string; tokens: Token[] } | { ok: false; error: JsonPathError } {
  let path = typeof rawPath === 'string' ? rawPath.trim() : '';
  if (!path) return fail('workflow.jsonPath.emptyPath', path);
  if (options.allowShorthand && !path.startsWith('$')) path = path.startsWith('[') || path.startsWith('.') ? `$${path}` : `$.${path}`;
  if (!path.startsWith('$')) return fail('workflow.jsonPath.rootRequired', path);
  const kind = disabledKind(path);
  if (kind) return fail('workflow.jsonPath.disabledSyntax', path, kind);
  try {
    return { ok: true, path, tokens: tokenize(path) };
  } catch (error) {
    return fail('workflow.jsonPath.invalidSyntax', path, error instanceof Error ? error.message : String(error));
  }
}

const isContainer = (v: unknown): v is object => typeof v === 'object' && v !== null;

function children(value: unknown): unknown[] {
  if (!isContainer(value)) return [];
  return JSONPath({ path: '$.*', json: value, eval: false, wrap: true }) as unknown[];
}

function descendants(value: unknown): unknown[] {
  if (!isContainer(value)) return [];
  return (JSONPath({ path: '$..*', json: value, eval: false, wrap: true }) as unknown[]).filter(isContainer);
}

function step(nodes: unknown[], token: Token): unknown[] {
  switch (token.type) {
    case 'name':
      return nodes.filter((n) => isContainer(n) && !Array.isArray(n) && Object.hasOwn(n, token.name)).map((n) => (n as Record<string, unknown>)[token.name]);
    case 'index':
      return nodes.flatMap((n) => {
        if (!Array.isArray(n)) return [];
        const at = token.index < 0 ? n.length + token.index : token.index;
        return at >= 0 && at < n.length ? [n[at]] : [];
      });
    case 'wildcard':
      return nodes.flatMap(children);
    case 'descendant':
      return nodes.flatMap((n) => (isContainer(n) ? [n, ...descendants(n)] : []));
  }
}

function asQueryInput(value: unknown): unknown {
  if (value === null || Array.isArray(value)) return value;
  if (['string', 'number', 'boolean'].includes(typeof value)) return value;
  if (isContainer(value) && Object.getPrototypeOf(value) === Object.prototype) return value;
  return null;
}

/** Queries a JSON value. */
export function queryJsonPath(value: unknown, rawPath: string, options: { allowShorthand?: boolean } = {}): JsonPathResult {
  const checked = checkJsonPath(rawPath, options);
  if (!checked.ok) return checked;
  let nodes: unknown[] = [asQueryInput(value)];
  for (const token of checked.tokens) nodes = step(nodes, token);
  return { ok: true, path: checked.path, matches: nodes };
}

/** Like queryJsonPath, but throws the error's text. */
export function queryJsonPathOrThrow(value: unknown, path: string, options: { allowShorthand?: boolean } = {}): unknown[] {
  const result = queryJsonPath(value, path, options);
  if (!result.ok) throw new Error(jsonPathErrorText(result.error));
  return result.matches;
}
