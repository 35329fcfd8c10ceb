// Runtime ids, node paths and the scope analysis that checks references
// before a run: step outputs and named variables must be written earlier and
// be visible from where they are read.
import { isExpression } from './expressions';
import { invalidControlType, isStep, type WorkflowNode } from './types';

export interface NormalNode {
  node: WorkflowNode;
  runtimeId: string;
  /** Index path joined with "." (for example "2.then.0"). */
  nodePath: string;
  /** The enclosing arms, for example ["branch-0:then"]. */
  arms: string[];
  /** Depth-first document order of every node. */
  order: number;
  kind: 'step' | 'branch' | 'repeat' | 'menu' | 'parallel' | 'invalid';
  invalidType?: string;
  children: Array<{ arm: string; key: string; nodes: NormalNode[] }>;
}

export interface ScopeError {
  code: string;
  nodeId?: string;
  paramPath?: string;
  sourceNodeId?: string;
  controlType?: string;
  sourceKind?: string;
  variableId?: string;
  variableName?: string;
}

const VARIABLE_WRITERS = ['app:workflow/variable/set', 'app:workflow/variable/add'];

/** Gives every node its runtime id, path and arms. */
export function normalizeNodes(nodes: WorkflowNode[]): NormalNode[] {
  let steps = 0;
  let controls = 0;
  let order = 0;
  const visit = (list: WorkflowNode[], basePath: string, arms: string[]): NormalNode[] =>
    list.map((node, index) => {
      const nodePath = basePath ? `${basePath}.${index}` : String(index);
      const n = node as unknown as Record<string, unknown>;
      const invalid = invalidControlType(node);
      const own = typeof n.nodeId === 'string' && n.nodeId !== '' ? (n.nodeId as string) : null;
      const kind: NormalNode['kind'] = invalid ? 'invalid' : isStep(node) ? 'step' : (node.nodeType as NormalNode['kind']);
      let runtimeId: string;
      if (kind === 'step') runtimeId = own ?? `step-${steps++}`;
      else if (kind === 'branch') runtimeId = `branch-${controls++}`;
      else runtimeId = own ?? `${kind === 'invalid' ? (invalid ?? 'unknown') : kind}-${controls++}`;
      if (kind === 'step' && own) steps++;
      const normal: NormalNode = { node, runtimeId, nodePath, arms, order: order++, kind, children: [] };
      if (invalid) normal.invalidType = invalid;
      const child = (arm: string, key: string, nodes: WorkflowNode[]) =>
        normal.children.push({ arm, key, nodes: visit(nodes, `${nodePath}.${key}`, [...arms, `${runtimeId}:${arm}`]) });
      if (kind === 'branch') {
        child('then', 'then', n.then as WorkflowNode[]);
        child('else', 'else', n.else as WorkflowNode[]);
      } else if (kind === 'repeat') {
        child('body', 'body', n.body as WorkflowNode[]);
      } else if (kind === 'menu') {
        for (const o of n.options as Array<{ optionId: string; nodes: WorkflowNode[] }>) child(`option:${o.optionId}`, `options.${o.optionId}`, o.nodes);
      } else if (kind === 'parallel') {
        for (const b of n.branches as Array<{ branchId: string; nodes: WorkflowNode[] }>) child(`branch:${b.branchId}`, `branches.${b.branchId}`, b.nodes);
      }
      return normal;
    });
  return visit(nodes, '', []);
}

export function flatten(nodes: NormalNode[]): NormalNode[] {
  return nodes.flatMap((n) => [n, ...n.children.flatMap((c) => flatten(c.nodes))]);
}

const isPrefix = (prefix: string[], of: string[]) => prefix.length <= of.length && prefix.every((a, i) => of[i] === a);

interface Reference {
  kind: 'step-output' | 'named-variable';
  id: string;
  name?: string;
  paramPath: string;
}

function references(value: unknown, path: string, out: Reference[]): Reference[] {
  if (Array.isArray(value)) value.forEach((v, i) => references(v, `${path}[${i}]`, out));
  else if (value && typeof value === 'object') {
    const o = value as Record<string, unknown>;
    if (isExpression(o)) {
      if (o.expressionType === 'magic-variable' && typeof o.nodeId === 'string') out.push({ kind: 'step-output', id: o.nodeId, paramPath: path });
      if (o.expressionType === 'named-variable' && typeof o.variableId === 'string') {
        out.push({ kind: 'named-variable', id: o.variableId, name: typeof o.name === 'string' ? o.name : undefined, paramPath: path });
      }
      if (Array.isArray(o.parts)) o.parts.forEach((p, i) => references((p as Record<string, unknown>)?.expression, `${path}.parts[${i}]`, out));
      if (o.args && typeof o.args === 'object') for (const [k, v] of Object.entries(o.args)) references(v, `${path}.args.${k}`, out);
      return out;
    }
    for (const [k, v] of Object.entries(o)) references(v, `${path}.${k}`, out);
  }
  return out;
}

export interface VariableWrite {
  variableId: string;
  name?: string;
  valueType?: string;
  arms: string[];
  order: number;
  nodeId: string;
}

/** Every named-variable write, the repeat item and index included. */
export function variableWrites(all: NormalNode[]): VariableWrite[] {
  const writes: VariableWrite[] = [];
  for (const n of all) {
    if (n.kind === 'repeat') {
      const repeat = n.node as unknown as Record<string, unknown>;
      const body = n.children[0];
      const order = (body.nodes[0]?.order ?? n.order + 1) - 0.5;
      const arms = [...n.arms, `${n.runtimeId}:body`];
      writes.push({ variableId: `__workflow.repeat.${n.runtimeId}.item`, name: (repeat.itemName as string) ?? 'workflow.param.repeatItem', valueType: 'json', arms, order, nodeId: n.runtimeId });
      writes.push({ variableId: `__workflow.repeat.${n.runtimeId}.index`, name: (repeat.indexName as string) ?? 'workflow.param.repeatIndex', valueType: 'number', arms, order, nodeId: n.runtimeId });
    }
    if (n.kind !== 'step') continue;
    const step = n.node as { executableId: string; params?: Record<string, unknown> };
    if (!VARIABLE_WRITERS.includes(step.executableId)) continue;
    const id = step.params?.variableId;
    if (typeof id === 'string' && id.trim()) {
      const valueType = typeof step.params?.valueType === 'string' ? step.params.valueType : step.executableId.endsWith('/add') ? 'json' : undefined;
      writes.push({ variableId: id, name: step.params?.name as string | undefined, valueType, arms: n.arms, order: n.order, nodeId: n.runtimeId });
    }
  }
  return writes;
}

/** Writes in both arms of an earlier branch nested below the consumer, with agreeing value types. */
function bothArmsWrite(writes: VariableWrite[], consumer: NormalNode, all: NormalNode[]): boolean {
  for (const branch of all) {
    if (branch.kind !== 'branch' || branch.order >= consumer.order || !isPrefix(branch.arms, consumer.arms)) continue;
    const inArm = (arm: string) => writes.filter((w) => w.order < consumer.order && w.arms.some((a, i) => i >= branch.arms.length && a === `${branch.runtimeId}:${arm}`) && isPrefix(branch.arms, w.arms));
    const thenWrites = inArm('then');
    const elseWrites = inArm('else');
    if (!thenWrites.length || !elseWrites.length) continue;
    const lastType = (ws: VariableWrite[]) => ws.sort((a, b) => a.order - b.order).at(-1)!.valueType;
    const a = lastType(thenWrites);
    const b = lastType(elseWrites);
    if (a === undefined || b === undefined || a === b) return true;
  }
  return false;
}

export function analyzeScope(nodes: NormalNode[]): ScopeError[] {
  const all = flatten(nodes);
  const errors: ScopeError[] = [];
  for (const n of all) if (n.kind === 'invalid') errors.push({ code: 'workflow.error.unsupportedControlFlow', nodeId: n.runtimeId, controlType: n.invalidType });
  const seen = new Set<string>();
  for (const n of all) {
    if (n.kind !== 'step') continue;
    if (seen.has(n.runtimeId)) errors.push({ code: 'workflow.error.scopeDuplicateStepId', nodeId: n.runtimeId });
    seen.add(n.runtimeId);
  }
  const steps = new Map(all.filter((n) => n.kind === 'step').map((n) => [n.runtimeId, n]));
  const writes = variableWrites(all);
  const visibilityCode = (consumer: NormalNode, sourceArms: string[]) =>
    consumer.arms.length === 0 && sourceArms.length > 0 ? 'workflow.error.scopeMissingJoin' : 'workflow.error.scopeInvisibleSource';

  for (const consumer of all) {
    const refs: Reference[] = [];
    if (consumer.kind === 'step') {
      const step = consumer.node as { executableId: string; params?: Record<string, unknown> };
      references(step.params ?? {}, '$', refs);
      if (step.executableId === 'app:workflow/variable/get' && typeof step.params?.variableId === 'string') {
        refs.push({ kind: 'named-variable', id: step.params.variableId, name: step.params.name as string | undefined, paramPath: '$.variableId' });
      }
    } else if (consumer.kind === 'repeat') {
      references({ source: (consumer.node as unknown as Record<string, unknown>).source }, '$', refs);
    }
    for (const ref of refs) {
      const base = { nodeId: consumer.runtimeId, paramPath: ref.paramPath };
      if (ref.kind === 'step-output') {
        const source = steps.get(ref.id);
        const at = { ...base, sourceNodeId: ref.id };
        if (!source) errors.push({ code: 'workflow.error.scopeMissingSource', ...at });
        else if (!isPrefix(source.arms, consumer.arms)) errors.push({ code: visibilityCode(consumer, source.arms), ...at });
        else if (source.order >= consumer.order) errors.push({ code: 'workflow.error.scopeFutureSource', ...at });
        continue;
      }
      const at = { ...base, sourceKind: 'named-variable', sourceNodeId: `named-variable:${ref.id}`, variableId: ref.id, ...(ref.name ? { variableName: ref.name } : {}) };
      const mine = writes.filter((w) => w.variableId === ref.id);
      const visible = mine.filter((w) => isPrefix(w.arms, consumer.arms));
      if (visible.some((w) => w.order < consumer.order) || bothArmsWrite(mine, consumer, all)) continue;
      if (visible.length) errors.push({ code: 'workflow.error.scopeFutureSource', ...at });
      else if (mine.length) errors.push({ code: visibilityCode(consumer, mine[0].arms), ...at });
      else errors.push({ code: 'workflow.error.scopeMissingSource', ...at });
    }
  }
  return errors;
}

/** The run-time text of a scope error: code, node id, parameter path, source node id and control type. */
export function scopeErrorText(error: ScopeError): string {
  const code = error.sourceKind === 'named-variable' && error.code === 'workflow.error.scopeMissingSource' ? 'workflow.error.namedVariableMissing' : error.code;
  return [code, error.nodeId, error.paramPath, error.sourceNodeId, error.controlType].filter((p) => p !== undefined && p !== '').join(':');
}
