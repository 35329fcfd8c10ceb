// Secret step parameters live in the credential store; the stored workflow
// keeps only the marker, and the value is read when the step runs.
import { CREDENTIAL_MARKER, isCredentialMarker } from '../shell/instances/credentialStore';
import { isStep, newNodeId, type StepNode, type Workflow, type WorkflowNode } from './types';

export interface SecretVault {
  get(scope: string, field: string): string | null;
  setAll(scope: string, fields: Record<string, string>): Promise<void>;
  getAll(scope: string): Record<string, string>;
  clear(scope: string): Promise<void>;
  scope(workflowId: string): string;
}

/** The secret parameter names of an executable. */
export type SecretNames = (executableId: string) => string[];

const fieldOf = (nodeId: string, param: string) => `${nodeId}.${param}`;

function eachStep(nodes: WorkflowNode[], visit: (step: StepNode) => void): void {
  for (const node of nodes) {
    if (isStep(node)) {
      visit(node);
      continue;
    }
    const n = node as unknown as Record<string, unknown>;
    for (const list of [n.then, n.else, n.body]) if (Array.isArray(list)) eachStep(list as WorkflowNode[], visit);
    for (const arm of (n.options ?? n.branches ?? []) as Array<{ nodes?: WorkflowNode[] }>) if (Array.isArray(arm?.nodes)) eachStep(arm.nodes, visit);
  }
}

/**
 * Moves plain secret values out of the workflow: answers the workflow as it is
 * stored (markers in place of values) and the credential fields to write.
 */
export function extractSecrets(workflow: Workflow, secretNames: SecretNames): { stored: Workflow; fields: Record<string, string>; kept: Set<string> } {
  const stored = structuredClone(workflow);
  const fields: Record<string, string> = {};
  const kept = new Set<string>();
  eachStep(stored.nodes, (step) => {
    const names = secretNames(step.executableId).filter((name) => step.params && name in step.params);
    if (!names.length) return;
    step.nodeId ??= newNodeId();
    for (const name of names) {
      const value = step.params![name];
      const field = fieldOf(step.nodeId, name);
      kept.add(field);
      if (isCredentialMarker(value)) continue;
      fields[field] = typeof value === 'string' ? value : JSON.stringify(value);
      step.params![name] = { ...CREDENTIAL_MARKER };
    }
  });
  return { stored, fields, kept };
}

/** The step's parameters with its secrets read from the vault. */
export function revealSecrets(params: Record<string, unknown> | undefined, nodeId: string | undefined, scope: string | null, vault: SecretVault): Record<string, unknown> | undefined {
  if (!params || !scope) return params;
  let out: Record<string, unknown> | undefined;
  for (const [name, value] of Object.entries(params)) {
    if (!isCredentialMarker(value)) continue;
    out ??= { ...params };
    out[name] = nodeId ? (vault.get(scope, fieldOf(nodeId, name)) ?? '') : '';
  }
  return out ?? params;
}

export function secretParamNamesOf(params: Record<string, unknown> | undefined): string[] {
  return Object.entries(params ?? {})
    .filter(([, value]) => isCredentialMarker(value))
    .map(([name]) => name);
}

/** Saves a workflow's secrets, replacing whatever the vault held for it. */
export async function storeSecrets(vault: SecretVault, workflowId: string, fields: Record<string, string>, kept: Set<string>): Promise<void> {
  const scope = vault.scope(workflowId);
  const current = vault.getAll(scope);
  const stale = Object.keys(current).filter((field) => !kept.has(field));
  if (stale.length) {
    const survivors = Object.fromEntries(Object.entries(current).filter(([field]) => kept.has(field)));
    await vault.clear(scope);
    await vault.setAll(scope, { ...survivors, ...fields });
  } else if (Object.keys(fields).length) {
    await vault.setAll(scope, fields);
  }
}

/** Copies a workflow's secrets to its copy, following the renewed node ids. */
export async function copySecrets(vault: SecretVault, fromId: string, toId: string, nodeIdMap: Map<string, string>): Promise<void> {
  const source = vault.getAll(vault.scope(fromId));
  const fields: Record<string, string> = {};
  for (const [field, value] of Object.entries(source)) {
    const dot = field.indexOf('.');
    const newNode = nodeIdMap.get(field.slice(0, dot));
    if (newNode) fields[`${newNode}${field.slice(dot)}`] = value;
  }
  if (Object.keys(fields).length) await vault.setAll(vault.scope(toId), fields);
}
