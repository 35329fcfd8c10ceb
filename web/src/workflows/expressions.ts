// Value expressions inside step parameters: literals, step outputs, the
// current and workflow inputs, named variables, inline templates, prompts and
// computed values. Expressions are JSON records walked here; nothing is ever
// evaluated as code.
import { resolveCatalogLangCode } from '../shell/settings/languages';
import { checkJsonPath, queryJsonPath } from './jsonPath';
import { compactPreview, isWorkflowValue, valueFromPlain, WORKFLOW_VALUE_TYPES, type WorkflowValue } from './values';

export const EXPRESSION_VERSION = 'workflow-expression/v1';

export interface StepOutput {
  nodeId: string;
  executableId: string;
  status: string;
  value: WorkflowValue | null;
}

export interface VariableRecord {
  variableId: string;
  name?: string;
  value: WorkflowValue;
  valueType: string;
  scope: string[];
  order: number;
}

export interface PromptAnswer {
  status: 'submitted' | 'cancelled' | 'expired';
  sessionId: string;
  value?: unknown;
  summary?: string;
}

export interface ResolveEnv {
  stepOutputs: Map<string, StepOutput>;
  currentInput: WorkflowValue | null;
  workflowInput: WorkflowValue | null;
  variable(variableId: string): VariableRecord | undefined;
  prompt?: (expression: Record<string, unknown>, paramPath: string) => Promise<PromptAnswer>;
  /** Parameter names whose values must never reach a preview. */
  secretParams?: ReadonlySet<string>;
}

export interface ExpressionError {
  code: string;
  paramPath: string;
  expressionType?: string;
  sourceNodeId?: string;
  path?: string;
  [key: string]: unknown;
}

export interface Resolution {
  paramPath: string;
  expressionType: string;
  sourceNodeId: string;
  path?: string;
  expected?: string;
  variableId?: string;
  variableName?: string;
  promptSessionId?: string;
  promptId?: string;
  status: string;
  preview: string;
}

export type ResolveResult = { ok: true; params: Record<string, unknown>; resolutions: Resolution[] } | { ok: false; error: ExpressionError; resolutions: Resolution[] };

export class ExpressionFailure extends Error {
  constructor(readonly error: ExpressionError) {
    super(expressionErrorText(error));
  }
}

export function expressionErrorText(error: ExpressionError): string {
  return [error.code, error.paramPath, error.expressionType, error.sourceNodeId, error.path].filter((p) => typeof p === 'string' && p !== '').join(':');
}

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const blank = (v: unknown) => typeof v !== 'string' || v.trim() === '';

export function isExpression(value: unknown): value is Record<string, unknown> {
  const o = obj(value);
  return !!o && typeof o.version === 'string' && typeof o.expressionType === 'string';
}

const REFERENCE_TYPES = ['magic-variable', 'current-input', 'workflow-input', 'named-variable'];
const COMPUTED_ARGS: Record<string, (args: Record<string, unknown>) => boolean> = {
  if: (a) => 'condition' in a && 'then' in a && 'else' in a,
  equals: (a) => 'left' in a && 'right' in a,
  and: (a) => Array.isArray(a.items),
  or: (a) => Array.isArray(a.items),
  coalesce: (a) => Array.isArray(a.items),
  list: (a) => Array.isArray(a.items),
  not: (a) => 'value' in a,
  dictionary: (a) => 'entries' in a,
  get: (a) => 'value' in a && (typeof a.path === 'string' || typeof a.key === 'string' || typeof a.key === 'number'),
  cast: (a) => 'value' in a && ['text', 'number', 'boolean', 'json', 'language-code'].includes(a.to as string),
  map: (a) => 'items' in a,
  filter: (a) => 'items' in a,
};

/** The computed operations, in the order the editor offers them. */
export const COMPUTED_OPS: readonly string[] = Object.keys(COMPUTED_ARGS);

/** Whether a prompt validation record is well formed. */
export function isValidPromptValidation(v: unknown): boolean {
  if (v === undefined) return true;
  const o = obj(v);
  if (!o) return false;
  if (o.required !== undefined && typeof o.required !== 'boolean') return false;
  if ((o.min !== undefined && typeof o.min !== 'number') || (o.max !== undefined && typeof o.max !== 'number')) return false;
  if (o.pattern !== undefined) {
    try {
      new RegExp(String(o.pattern));
    } catch {
      return false;
    }
  }
  return o.options === undefined || (Array.isArray(o.options) && o.options.every((opt) => obj(opt) && 'value' in (opt as object)));
}

export function isValidExpression(e: Record<string, unknown>): boolean {
  switch (e.expressionType) {
    case 'literal':
      return true;
    case 'magic-variable':
      return e.source === 'step-output' && !blank(e.nodeId);
    case 'current-input':
    case 'workflow-input':
      return true;
    case 'named-variable':
      return !blank(e.variableId);
    case 'inline-template':
      return (
        Array.isArray(e.parts) &&
        e.parts.every((p) => {
          const part = obj(p);
          if (part?.partType === 'text') return typeof part.value === 'string';
          if (part?.partType !== 'variable' || !isExpression(part.expression)) return false;
          return REFERENCE_TYPES.includes(part.expression.expressionType as string) && isValidExpression(part.expression);
        })
      );
    case 'ask-each-time':
      return !blank(e.promptId) && !blank(e.label) && WORKFLOW_VALUE_TYPES.includes(e.expectedType as string) && isValidPromptValidation(e.validation);
    case 'computed': {
      const check = COMPUTED_ARGS[e.op as string];
      return !!check && !!obj(e.args) && check(obj(e.args)!);
    }
    default:
      return false;
  }
}

const KEY_RE = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
export const childPath = (base: string, key: string | number) =>
  typeof key === 'number' ? `${base}[${key}]` : KEY_RE.test(key) ? `${base}.${key}` : `${base}[${JSON.stringify(key)}]`;

function truthy(v: unknown): boolean {
  if (Array.isArray(v)) return true;
  return !!v;
}

function asText(v: unknown): string {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return JSON.stringify(v);
}

const isScalar = (v: unknown) => v === null || ['string', 'number', 'boolean'].includes(typeof v);

interface Ctx {
  env: ResolveEnv;
  resolutions: Resolution[];
  paramName?: string;
}

function fail(code: string, paramPath: string, e: Record<string, unknown>, extra: Partial<ExpressionError> = {}): never {
  throw new ExpressionFailure({ code, paramPath, expressionType: e.expressionType as string | undefined, ...extra });
}

function sourceOf(e: Record<string, unknown>, paramPath: string, env: ResolveEnv): { value: WorkflowValue; sourceNodeId: string; variable?: VariableRecord } {
  switch (e.expressionType) {
    case 'magic-variable': {
      const nodeId = String(e.nodeId);
      const out = env.stepOutputs.get(nodeId);
      if (!out) fail('workflow.error.valueRefMissingSource', paramPath, e, { sourceNodeId: nodeId });
      if (out.status !== 'success' || !out.value) fail('workflow.error.valueRefSourceUnavailable', paramPath, e, { sourceNodeId: nodeId });
      return { value: out.value, sourceNodeId: nodeId };
    }
    case 'named-variable': {
      const id = String(e.variableId);
      const record = env.variable(id);
      if (!record) fail('workflow.error.namedVariableMissing', paramPath, e, { sourceNodeId: `named-variable:${id}` });
      return { value: record.value, sourceNodeId: `named-variable:${id}`, variable: record };
    }
    case 'current-input':
      if (!env.currentInput) fail('workflow.error.expressionMissingCurrentInput', paramPath, e);
      return { value: env.currentInput, sourceNodeId: 'current-input' };
    default:
      if (!env.workflowInput) fail('workflow.error.expressionMissingWorkflowInput', paramPath, e);
      return { value: env.workflowInput, sourceNodeId: 'workflow-input' };
  }
}

function checkLanguage(value: unknown, paramPath: string, e: Record<string, unknown>): string {
  const code = typeof value === 'string' ? resolveCatalogLangCode(value) : undefined;
  if (!code) fail('workflow.error.valueRefInvalidLanguageCode', paramPath, e);
  return code;
}

/** A reference's scalar value (or, for a repeat source, any value). */
function resolveReference(e: Record<string, unknown>, paramPath: string, ctx: Ctx, allowStructured = false): unknown {
  const source = sourceOf(e, paramPath, ctx.env);
  let value: unknown;
  if (typeof e.path === 'string' && e.path.trim() !== '') {
    const result = queryJsonPath(source.value.value, e.path);
    if (!result.ok) fail('workflow.error.valueRefJsonPath', paramPath, e, { sourceNodeId: source.sourceNodeId, path: e.path });
    if (result.matches.length === 0) fail('workflow.error.valueRefNoMatch', paramPath, e, { sourceNodeId: source.sourceNodeId, path: e.path });
    if (result.matches.length > 1) fail('workflow.error.valueRefMultipleMatches', paramPath, e, { sourceNodeId: source.sourceNodeId, path: e.path });
    value = result.matches[0];
    if (!allowStructured && !isScalar(value)) fail('workflow.error.valueRefNonScalar', paramPath, e, { sourceNodeId: source.sourceNodeId, path: e.path });
  } else if (allowStructured) {
    value = source.value.value;
  } else if (source.value.shape === 'string' && typeof source.value.value === 'string') {
    value = source.value.value;
  } else if (source.value.shape === 'scalar' && isScalar(source.value.value) && e.expected !== 'language-code') {
    value = source.value.value;
  } else {
    fail('workflow.error.valueRefNoMatch', paramPath, e, { sourceNodeId: source.sourceNodeId });
  }
  if (e.expected === 'language-code') value = checkLanguage(value, paramPath, e);
  record(ctx, paramPath, e, source.sourceNodeId, value, { variable: source.variable });
  return value;
}

function record(ctx: Ctx, paramPath: string, e: Record<string, unknown>, sourceNodeId: string, value: unknown, extra: { variable?: VariableRecord; promptSessionId?: string } = {}): void {
  const secret = ctx.paramName !== undefined && ctx.env.secretParams?.has(ctx.paramName);
  ctx.resolutions.push({
    paramPath,
    expressionType: String(e.expressionType),
    sourceNodeId,
    ...(typeof e.path === 'string' ? { path: e.path } : {}),
    ...(typeof e.expected === 'string' ? { expected: e.expected } : {}),
    ...(extra.variable ? { variableId: extra.variable.variableId, ...(extra.variable.name ? { variableName: extra.variable.name } : {}) } : {}),
    ...(extra.promptSessionId ? { promptSessionId: extra.promptSessionId, promptId: String(e.promptId) } : {}),
    status: 'resolved',
    preview: secret ? '[redacted]' : compactPreview(asText(value), 120),
  });
}

function argument(value: unknown, paramPath: string, ctx: Ctx): unknown {
  return isExpression(value) ? resolveSync(value, paramPath, ctx) : value;
}

function computed(e: Record<string, unknown>, paramPath: string, ctx: Ctx): unknown {
  const args = obj(e.args)!;
  const at = (name: string) => `${paramPath}.args.${name}`;
  const arg = (name: string) => argument(args[name], at(name), ctx);
  const items = (name: string): unknown[] => {
    const raw = args[name];
    const list = isExpression(raw) ? resolveSync(raw, at(name), ctx) : raw;
    if (!Array.isArray(list)) fail('workflow.error.expressionInvalid', paramPath, e);
    return isExpression(raw) ? list : list.map((item, i) => argument(item, `${at(name)}[${i}]`, ctx));
  };
  switch (e.op) {
    case 'if':
      return truthy(arg('condition')) ? arg('then') : arg('else');
    case 'equals':
      return Object.is(arg('left'), arg('right'));
    case 'and':
      return items('items').every(truthy);
    case 'or':
      return items('items').some(truthy);
    case 'not':
      return !truthy(arg('value'));
    case 'coalesce': {
      const raw = args.items as unknown[];
      for (let i = 0; i < raw.length; i++) {
        const v = argument(raw[i], `${at('items')}[${i}]`, ctx);
        if (v !== null && v !== undefined && v !== '') return v;
      }
      return null;
    }
    case 'list':
      return items('items');
    case 'dictionary': {
      const entries = obj(args.entries);
      if (!entries) fail('workflow.error.expressionInvalid', paramPath, e);
      return Object.fromEntries(Object.entries(entries).map(([k, v]) => [k, argument(v, `${at('entries')}.${k}`, ctx)]));
    }
    case 'get': {
      const value = arg('value');
      if (typeof args.path === 'string') {
        const result = queryJsonPath(value, args.path);
        if (!result.ok || result.matches.length !== 1) fail('workflow.error.expressionInvalid', paramPath, e);
        return result.matches[0];
      }
      const key = args.key as string | number;
      if (value && typeof value === 'object') return (value as Record<string | number, unknown>)[key];
      return fail('workflow.error.expressionInvalid', paramPath, e);
    }
    case 'cast': {
      const value = arg('value');
      switch (args.to) {
        case 'text':
          return asText(value);
        case 'number': {
          const n = typeof value === 'string' && value.trim() === '' ? NaN : Number(value);
          if (Number.isNaN(n)) fail('workflow.error.expressionInvalid', paramPath, e);
          return n;
        }
        case 'boolean':
          return truthy(value);
        case 'json':
          return value;
        default:
          return checkLanguage(value, paramPath, e);
      }
    }
    case 'map':
    case 'filter': {
      const list = arg('items');
      if (!Array.isArray(list)) fail('workflow.error.expressionInvalid', paramPath, e);
      const inner = e.op === 'map' ? args.expression : args.predicate;
      if (inner === undefined) return list;
      const out: unknown[] = [];
      list.forEach((item, i) => {
        const itemCtx: Ctx = { ...ctx, env: { ...ctx.env, currentInput: valueFromPlain(item) } };
        const v = argument(inner, `${at(e.op === 'map' ? 'expression' : 'predicate')}[${i}]`, itemCtx);
        if (e.op === 'map') out.push(v);
        else if (truthy(v)) out.push(item);
      });
      return out;
    }
    default:
      return fail('workflow.error.expressionInvalid', paramPath, { ...e, expressionType: 'computed' });
  }
}

function checkShape(e: Record<string, unknown>, paramPath: string): void {
  if (typeof e.version !== 'string') fail('workflow.error.expressionInvalid', paramPath, e);
  if (e.version !== EXPRESSION_VERSION) fail('workflow.error.expressionUnknownVersion', paramPath, e);
  if (!isValidExpression(e)) fail('workflow.error.expressionInvalid', paramPath, e);
}

function resolveSync(e: Record<string, unknown>, paramPath: string, ctx: Ctx): unknown {
  checkShape(e, paramPath);
  switch (e.expressionType) {
    case 'literal':
      record(ctx, paramPath, e, 'literal', e.value);
      return e.value;
    case 'inline-template': {
      const text = (e.parts as Array<Record<string, unknown>>)
        .map((part, i) => (part.partType === 'text' ? String(part.value) : asText(resolveSync(part.expression as Record<string, unknown>, `${paramPath}.parts[${i}]`, ctx))))
        .join('');
      record(ctx, paramPath, e, 'inline-template', text);
      return text;
    }
    case 'computed': {
      let value = computed(e, paramPath, ctx);
      if (e.expected === 'language-code') value = checkLanguage(value, paramPath, e);
      record(ctx, paramPath, e, `computed:${String(e.op)}`, value);
      return value;
    }
    case 'ask-each-time':
      return fail('workflow.error.expressionUnsupported', paramPath, e);
    default:
      return resolveReference(e, paramPath, ctx);
  }
}

async function resolveAsync(e: Record<string, unknown>, paramPath: string, ctx: Ctx): Promise<unknown> {
  if (e.expressionType !== 'ask-each-time' || typeof e.version !== 'string') return resolveSync(e, paramPath, ctx);
  checkShape(e, paramPath);
  if (!ctx.env.prompt) fail('workflow.error.expressionUnsupported', paramPath, e);
  const answer = await ctx.env.prompt(e, paramPath);
  if (answer.status === 'cancelled') fail('workflow.error.promptCancelled', paramPath, e);
  if (answer.status === 'expired') fail('workflow.error.promptExpired', paramPath, e);
  record(ctx, paramPath, e, 'ask-each-time', answer.value, { promptSessionId: answer.sessionId });
  return answer.value;
}

async function walk(value: unknown, paramPath: string, ctx: Ctx): Promise<unknown> {
  if (isExpression(value)) return resolveAsync(value, paramPath, ctx);
  if (Array.isArray(value)) {
    const out: unknown[] = [];
    for (let i = 0; i < value.length; i++) out.push(await walk(value[i], `${paramPath}[${i}]`, ctx));
    return out;
  }
  const o = obj(value);
  if (!o) return value;
  const out: Record<string, unknown> = {};
  for (const [key, v] of Object.entries(o)) out[key] = await walk(v, childPath(paramPath, key), ctx);
  return out;
}

function walkSync(value: unknown, paramPath: string, ctx: Ctx): unknown {
  if (isExpression(value)) return resolveSync(value, paramPath, ctx);
  if (Array.isArray(value)) return value.map((v, i) => walkSync(v, `${paramPath}[${i}]`, ctx));
  const o = obj(value);
  if (!o) return value;
  return Object.fromEntries(Object.entries(o).map(([key, v]) => [key, walkSync(v, childPath(paramPath, key), ctx)]));
}

/** Resolves every expression inside the parameters; prompts are not available here. */
export function resolveParamsSync(params: Record<string, unknown>, env: ResolveEnv): ResolveResult {
  const resolutions: Resolution[] = [];
  const out: Record<string, unknown> = {};
  try {
    for (const [key, value] of Object.entries(params)) out[key] = walkSync(value, childPath('$', key), { env, resolutions, paramName: key });
    return { ok: true, params: out, resolutions };
  } catch (error) {
    if (error instanceof ExpressionFailure) return { ok: false, error: error.error, resolutions };
    throw error;
  }
}

/** Resolves every expression inside the parameters, asking the user where an expression says so. */
export async function resolveParams(params: Record<string, unknown>, env: ResolveEnv): Promise<ResolveResult> {
  const resolutions: Resolution[] = [];
  const out: Record<string, unknown> = {};
  try {
    for (const [key, value] of Object.entries(params)) out[key] = await walk(value, childPath('$', key), { env, resolutions, paramName: key });
    return { ok: true, params: out, resolutions };
  } catch (error) {
    if (error instanceof ExpressionFailure) return { ok: false, error: error.error, resolutions };
    return { ok: false, error: { code: error instanceof Error ? error.message : String(error), paramPath: '$' }, resolutions };
  }
}

/** A repeat source: a reference whose match may be a list or an object; without a path the whole value. */
export function resolveRepeatSource(source: unknown, env: ResolveEnv): { ok: true; value: unknown } | { ok: false; error: ExpressionError } {
  const ctx: Ctx = { env, resolutions: [] };
  const paramPath = '$.source';
  try {
    if (!isExpression(source)) fail('workflow.error.expressionInvalid', paramPath, {});
    checkShape(source, paramPath);
    if (REFERENCE_TYPES.includes(source.expressionType as string)) return { ok: true, value: resolveReference(source, paramPath, ctx, true) };
    return { ok: true, value: resolveSync(source, paramPath, ctx) };
  } catch (error) {
    if (error instanceof ExpressionFailure) return { ok: false, error: error.error };
    throw error;
  }
}

/** Resolves a value reference for the debug command. */
export function resolveValueRef(carry: unknown, args: { path?: string; expected?: string; expression?: unknown }) {
  const value = isWorkflowValue(carry) ? carry : valueFromPlain(carry);
  const expression = isExpression(args.expression)
    ? args.expression
    : { version: EXPRESSION_VERSION, expressionType: 'current-input', ...(args.path ? { path: args.path } : {}), ...(args.expected ? { expected: args.expected } : {}) };
  const result = resolveParamsSync({ value: expression }, { stepOutputs: new Map(), currentInput: value, workflowInput: value, variable: () => undefined });
  if (!result.ok) return { ok: false, error: result.error };
  return { ok: true, value: result.params.value, preview: result.resolutions.at(-1)?.preview ?? '' };
}

/** Checks a JSONPath the way references do (for the editor). */
export function isValidReferencePath(path: string): boolean {
  return checkJsonPath(path).ok;
}

