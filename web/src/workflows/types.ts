// The stored workflow format: records, nodes and conditions.

export type StartMode = 'none' | 'selection' | 'clipboard' | 'user-input';
export const START_MODES: readonly StartMode[] = ['selection', 'clipboard', 'user-input', 'none'];

export interface ConditionRecord {
  process?: { include?: string[]; exclude?: string[] };
  windowTitle?: { include?: string[]; exclude?: string[] };
  browserUrl?: { include?: string[]; exclude?: string[] };
  browserTabTitle?: { include?: string[]; exclude?: string[] };
  triggerTypes?: string[];
  networkRequired?: boolean;
  timeRange?: { start: string; end: string };
  clipboardNonEmpty?: boolean;
  textLength?: { min?: number; max?: number };
  wordCount?: { min?: number; max?: number };
  lineCount?: { min?: number; max?: number };
  sentenceCount?: { min?: number; max?: number };
  isSingleWord?: boolean;
  regex?: string;
  scriptTypes?: string[];
  selectionType?: Record<string, unknown>;
  langPairs?: Array<{ source: string; target: string }>;
  usageLimits?: Array<{ id: string; max: number; windowMode?: string; windowValue?: number; windowUnit?: string }>;
  fallbackFor?: unknown;
}

export interface StepNode {
  nodeType?: 'step';
  executableId: string;
  nodeId?: string;
  params?: Record<string, unknown>;
  when?: ConditionRecord;
}

export interface BranchNode {
  nodeType: 'branch';
  condition: ConditionRecord;
  then: WorkflowNode[];
  else: WorkflowNode[];
}

export interface RepeatNode {
  nodeType: 'repeat';
  nodeId?: string;
  source: unknown;
  body: WorkflowNode[];
  outputMode?: 'list' | 'last' | 'void';
  itemName?: string;
  indexName?: string;
}

export interface MenuNode {
  nodeType: 'menu';
  nodeId?: string;
  prompt?: string;
  options: Array<{ optionId: string; label: string; nodes: WorkflowNode[] }>;
  outputMode?: 'selected-output' | 'void';
}

export interface ParallelNode {
  nodeType: 'parallel';
  nodeId?: string;
  branches: Array<{ branchId: string; label: string; nodes: WorkflowNode[] }>;
  join?: 'all';
  outputMode?: 'list' | 'void';
}

export type WorkflowNode = StepNode | BranchNode | RepeatNode | MenuNode | ParallelNode;

export interface WorkflowCapability {
  capability: string;
  input?: string;
  output?: string;
  capabilityInstanceId?: string;
}

export interface Workflow {
  id: string;
  label: string;
  i18nKey?: string;
  description?: string;
  icon?: string;
  startMode: StartMode;
  nodes: WorkflowNode[];
  when?: ConditionRecord;
  isPreset?: boolean;
  shortcutGroup?: string;
  capability?: WorkflowCapability;
}

export const isStep = (node: WorkflowNode): node is StepNode => node.nodeType === undefined || node.nodeType === 'step';

export function newNodeId(): string {
  return crypto.randomUUID().replace(/-/g, '').slice(0, 8);
}

export function newWorkflowId(): string {
  return `user:workflow/wf-${newNodeId()}`;
}

/** Why a control node cannot run: its reported control type, or null when it is valid. */
export function invalidControlType(node: unknown): 'parallel' | 'repeat' | 'unknown' | null {
  const n = node as Record<string, unknown> | null;
  if (!n || typeof n !== 'object') return 'unknown';
  const arms = (list: unknown, idKey: string) =>
    Array.isArray(list) &&
    list.every((a) => a && typeof a === 'object' && typeof a[idKey] === 'string' && a[idKey] !== '' && typeof a.label === 'string' && Array.isArray(a.nodes));
  switch (n.nodeType) {
    case undefined:
    case 'step':
      return typeof n.executableId === 'string' ? null : 'unknown';
    case 'branch':
      return Array.isArray(n.then) && Array.isArray(n.else) ? null : 'unknown';
    case 'repeat':
      return Array.isArray(n.body) && !!n.source && typeof n.source === 'object' ? null : 'repeat';
    case 'menu':
      return arms(n.options, 'optionId') ? null : 'unknown';
    case 'parallel':
      return arms(n.branches, 'branchId') ? null : 'parallel';
    default:
      return 'unknown';
  }
}

/** Whether any step anywhere runs the executable. */
export function containsExecutable(nodes: WorkflowNode[], executableId: string): boolean {
  return nodes.some((node) => {
    if (isStep(node)) return node.executableId === executableId;
    const n = node as unknown as Record<string, unknown>;
    const lists = [n.then, n.else, n.body, ...((n.options ?? n.branches ?? []) as Array<{ nodes: unknown }>).map((a) => a?.nodes)];
    return lists.some((list) => Array.isArray(list) && containsExecutable(list as WorkflowNode[], executableId));
  });
}
