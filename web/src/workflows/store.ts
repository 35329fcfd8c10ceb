// The user's workflows in `workflows.definitions`. Every mutation runs on one
// queue; secret step parameters go to the credential store.
import { copySecrets, extractSecrets, storeSecrets, type SecretNames, type SecretVault } from './secrets';
import { isStep, newNodeId, newWorkflowId, type Workflow, type WorkflowNode } from './types';

export interface WorkflowStoreDeps {
  read(): unknown;
  write(workflows: Workflow[]): Promise<void>;
  track(event: string, props: Record<string, unknown>): void;
  /** Removes what refers to deleted workflows elsewhere: shortcut bindings, surface layouts, default sets. */
  removeReferences(ids: string[]): Promise<void>;
  vault: SecretVault;
  secretNames: SecretNames;
  toast(message: string): void;
}

const topLevelSteps = (wf: Workflow) => wf.nodes.filter(isStep).length;

export class WorkflowStore {
  private queue: Promise<unknown> = Promise.resolve();

  constructor(private readonly deps: WorkflowStoreDeps) {}

  private enqueue<T>(task: () => Promise<T>): Promise<T> {
    const run = this.queue.then(task, task);
    this.queue = run.catch(() => {});
    return run;
  }

  list(): Workflow[] {
    const value = this.deps.read();
    return Array.isArray(value) ? (value as Workflow[]) : [];
  }

  get(id: string): Workflow | undefined {
    return this.list().find((wf) => wf.id === id);
  }

  add(workflow: Workflow): Promise<Workflow> {
    return this.enqueue(async () => {
      const list = this.list();
      if (list.some((wf) => wf.id === workflow.id)) throw new Error(`Workflow with id "${workflow.id}" already exists`);
      const { stored, fields, kept } = extractSecrets(workflow, this.deps.secretNames);
      await storeSecrets(this.deps.vault, stored.id, fields, kept);
      await this.deps.write([...list, stored]);
      this.deps.track('workflow_created', { step_count: topLevelSteps(stored), start_mode: stored.startMode });
      return stored;
    });
  }

  update(workflow: Workflow): Promise<Workflow> {
    return this.enqueue(async () => {
      const list = this.list();
      const index = list.findIndex((wf) => wf.id === workflow.id);
      if (index < 0) throw new Error(`Workflow with id "${workflow.id}" not found`);
      const { stored, fields, kept } = extractSecrets(workflow, this.deps.secretNames);
      await storeSecrets(this.deps.vault, stored.id, fields, kept);
      const next = [...list];
      next[index] = stored;
      await this.deps.write(next);
      this.deps.track('workflow_edited', { workflow_origin: 'user', step_count_before: topLevelSteps(list[index]), step_count_after: topLevelSteps(stored) });
      return stored;
    });
  }

  delete(id: string): Promise<boolean> {
    return this.batchDelete([id]).then((removed) => removed.length > 0);
  }

  batchDelete(ids: string[]): Promise<string[]> {
    return this.enqueue(async () => {
      const list = this.list();
      const removed = list.filter((wf) => ids.includes(wf.id)).map((wf) => wf.id);
      if (!removed.length) return [];
      try {
        await this.deps.removeReferences(removed);
        await this.deps.write(list.filter((wf) => !removed.includes(wf.id)));
      } catch (error) {
        console.error('[workflows/store] delete commit failed, partial state', error);
        this.deps.toast('workflow.toast.deletePartialFailed');
        throw error;
      }
      for (const id of removed) {
        const scope = this.deps.vault.scope(id);
        if (Object.keys(this.deps.vault.getAll(scope)).length) {
          await this.deps.vault.clear(scope).catch((error) => console.warn('[workflows/store] secret cleanup failed', error));
        }
        this.deps.track('workflow_deleted', { workflow_origin: 'user' });
      }
      return removed;
    });
  }

  batchCopy(ids: string[]): Promise<Workflow[]> {
    return this.enqueue(async () => {
      const list = this.list();
      const copies: Workflow[] = [];
      for (const id of ids) {
        const source = list.find((wf) => wf.id === id);
        if (!source) continue;
        const { copy, nodeIdMap } = copyWorkflow(source);
        await copySecrets(this.deps.vault, source.id, copy.id, nodeIdMap);
        copies.push(copy);
      }
      if (!copies.length) return [];
      await this.deps.write([...list, ...copies]);
      for (const copy of copies) this.deps.track('workflow_created', { step_count: topLevelSteps(copy), start_mode: copy.startMode });
      return copies;
    });
  }
}

/** Renews every node id of a node list and answers old → new. */
export function renewNodeIds(nodes: WorkflowNode[], map = new Map<string, string>()): Map<string, string> {
  for (const node of nodes) {
    const n = node as unknown as Record<string, unknown>;
    if (typeof n.nodeId === 'string') {
      const fresh = newNodeId();
      map.set(n.nodeId, fresh);
      n.nodeId = fresh;
    }
    for (const list of [n.then, n.else, n.body]) if (Array.isArray(list)) renewNodeIds(list as WorkflowNode[], map);
    for (const arm of (n.options ?? n.branches ?? []) as Array<{ nodes?: WorkflowNode[] }>) if (Array.isArray(arm?.nodes)) renewNodeIds(arm.nodes, map);
  }
  return map;
}

/** Rewrites step-output references to renewed node ids anywhere inside a value. */
export function rewriteStepRefs(value: unknown, map: Map<string, string>): unknown {
  if (Array.isArray(value)) return value.map((v) => rewriteStepRefs(v, map));
  if (!value || typeof value !== 'object') return value;
  const out: Record<string, unknown> = {};
  for (const [key, v] of Object.entries(value as Record<string, unknown>)) out[key] = rewriteStepRefs(v, map);
  if (out.expressionType === 'magic-variable' && typeof out.nodeId === 'string' && map.has(out.nodeId)) out.nodeId = map.get(out.nodeId);
  return out;
}

export function copyWorkflow(source: Workflow): { copy: Workflow; nodeIdMap: Map<string, string> } {
  const copy = structuredClone(source);
  copy.id = newWorkflowId();
  copy.label = source.i18nKey ? source.label : `${source.label} 副本`;
  delete copy.i18nKey;
  copy.isPreset = false;
  if (copy.capability) copy.capability = { ...copy.capability, capabilityInstanceId: `cap-${crypto.randomUUID()}` };
  const nodeIdMap = renewNodeIds(copy.nodes);
  copy.nodes = rewriteStepRefs(copy.nodes, nodeIdMap) as WorkflowNode[];
  return { copy, nodeIdMap };
}
