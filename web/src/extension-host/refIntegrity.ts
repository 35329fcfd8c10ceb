// Reference integrity: which of the capability references held across the
// program (shortcut and gesture bindings, workflow steps, default sets,
// hidden capabilities, history rows, data-file resources) point at nothing.
// The report only looks; the prune plan says what a prune would remove,
// without removing anything.
import {
  WORKFLOW_PROVIDER_PREFIX,
  parseCapabilityRefKey,
  parseProviderRefId,
} from '../shell/instances/refs';

export const REF_OWNERS = [
  'shortcut',
  'gesture',
  'workflow',
  'capability-set',
  'hidden-capability',
  'history',
  'resource',
] as const;
export type RefOwner = (typeof REF_OWNERS)[number];

export type RefReason =
  | 'missing-instance'
  | 'missing-capability-instance'
  | 'missing-workflow'
  | 'invalid-ref'
  | 'missing-field';

export interface RefDiagnostic {
  owner: RefOwner;
  capabilityRef: string;
  reason: RefReason;
  /** Where the reference is held, when it has a place of its own. */
  location?: Record<string, unknown>;
  /** History rows keep a snapshot of their provider: a dangling one is only worth knowing. */
  severity: 'error' | 'info';
  /** How many rows hold it (history). */
  count?: number;
}

export interface RefOwnerCount {
  references: number;
  dangling: number;
}

export interface RefIntegrityReport {
  diagnostics: RefDiagnostic[];
  counts: Record<RefOwner, RefOwnerCount>;
  generatedAt: number;
}

export interface PrunePlanEntry {
  owner: RefOwner;
  action: string;
  capabilityRef: string;
  payload: Record<string, unknown>;
  reason: RefReason;
}

/** One data-file field's resources, as the data-file registry holds them. */
export interface ResourceOwnerEntry {
  instanceId: string;
  fieldKey: string;
  paths: string[];
}

export interface RefIntegritySources {
  settingsGet(key: string): unknown;
  liveInstanceIds(): Iterable<string>;
  /** The capability reference keys held; null when the store cannot tell (down). */
  heldRefKeys(): Iterable<string> | null;
  /** Rows of history per capability reference key. */
  historyRefs(): Promise<Array<{ refKey: string; rows: number }>>;
  resourceOwners(): ResourceOwnerEntry[];
  /** Whether the instance's extension still declares `fieldKey` as a data-file field. */
  isDataFileField(instanceId: string, fieldKey: string): boolean;
  now(): number;
}

export const DEFAULT_SET_KEYS = ['translation.defaultSet', 'ocr.defaultSet', 'languageDetection.defaultSet'] as const;

const PRUNE_ACTIONS: Record<RefOwner, string | null> = {
  shortcut: 'remove-shortcut-binding',
  gesture: 'remove-gesture-binding',
  workflow: 'remove-workflow-step',
  'capability-set': 'remove-capability-set-member',
  'hidden-capability': 'remove-hidden-capability',
  // A prune never deletes history: its rows keep their provider's snapshot.
  history: null,
  resource: 'delete-file-resources',
};

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

interface Context {
  live: Set<string>;
  held: Set<string> | null;
  workflows: Set<string>;
}

/** Why a key points at nothing; null when it is sound or is not a capability reference. */
export function danglingReason(key: string, ctx: Context): RefReason | null {
  const ref = parseCapabilityRefKey(key);
  if (ref) {
    if (ref.ownerType === 'service') {
      if (!ctx.live.has(ref.ownerId)) return 'missing-instance';
      if (ctx.held && !ctx.held.has(key)) return 'missing-capability-instance';
    }
    if (ref.ownerType === 'workflow' && !ctx.workflows.has(ref.ownerId)) return 'missing-workflow';
    return null;
  }
  if (key.startsWith(WORKFLOW_PROVIDER_PREFIX)) {
    const id = parseProviderRefId(key, WORKFLOW_PROVIDER_PREFIX);
    if (id === null) return 'invalid-ref';
    return ctx.workflows.has(id) ? null : 'missing-workflow';
  }
  return key.startsWith('extension:') || key.startsWith('capability-ref:') ? 'invalid-ref' : null;
}

/** Whether a key is a capability reference at all (a sound or a broken one). */
function isReference(key: string): boolean {
  return key.startsWith('capability-ref:') || key.startsWith('extension:') || key.startsWith(WORKFLOW_PROVIDER_PREFIX);
}

class Collector {
  readonly diagnostics: RefDiagnostic[] = [];
  readonly counts = Object.fromEntries(REF_OWNERS.map((o) => [o, { references: 0, dangling: 0 }])) as Record<RefOwner, RefOwnerCount>;

  constructor(private readonly ctx: Context) {}

  add(owner: RefOwner, key: unknown, location?: Json, count?: number): void {
    if (typeof key !== 'string' || !isReference(key)) return;
    this.counts[owner].references += 1;
    const reason = danglingReason(key, this.ctx);
    if (reason) this.flag({ owner, capabilityRef: key, reason, location, count });
  }

  flag(diagnostic: Omit<RefDiagnostic, 'severity'>): void {
    this.counts[diagnostic.owner].dangling += 1;
    const clean = Object.fromEntries(Object.entries(diagnostic).filter(([, v]) => v !== undefined)) as Omit<RefDiagnostic, 'severity'>;
    this.diagnostics.push({ ...clean, severity: diagnostic.owner === 'history' ? 'info' : 'error' });
  }
}

function workflowIdsOf(workflows: unknown): Set<string> {
  const ids = new Set<string>();
  if (!Array.isArray(workflows)) return ids;
  for (const w of workflows) if (isObject(w) && typeof w.id === 'string') ids.add(w.id);
  return ids;
}

/** Every step's executable id in a node list, with its path, descending into every control node. */
export function workflowStepRefs(nodes: unknown, path = 'nodes'): Array<{ key: string; path: string }> {
  if (!Array.isArray(nodes)) return [];
  const out: Array<{ key: string; path: string }> = [];
  nodes.forEach((node, index) => {
    if (!isObject(node)) return;
    const here = `${path}[${index}]`;
    if ((node.nodeType ?? 'step') === 'step' && typeof node.executableId === 'string') out.push({ key: node.executableId, path: here });
    for (const field of ['then', 'else', 'body', 'children']) out.push(...workflowStepRefs(node[field], `${here}.${field}`));
    for (const field of ['options', 'branches']) {
      const list = node[field];
      if (!Array.isArray(list)) continue;
      list.forEach((item, i) => {
        if (isObject(item)) out.push(...workflowStepRefs(item.nodes, `${here}.${field}[${i}].nodes`));
      });
    }
  });
  return out;
}

function scanSettings(sources: RefIntegritySources, c: Collector): void {
  const bindings = sources.settingsGet('shortcuts.bindings');
  if (isObject(bindings)) for (const key of Object.keys(bindings)) c.add('shortcut', key, { setting: 'shortcuts.bindings', key });
  const gestures = sources.settingsGet('shortcuts.gestures');
  if (isObject(gestures)) {
    for (const [slot, executableId] of Object.entries(gestures)) c.add('gesture', executableId, { setting: 'shortcuts.gestures', slot });
  }
  const workflows = sources.settingsGet('workflows.definitions');
  if (Array.isArray(workflows)) {
    for (const workflow of workflows) {
      if (!isObject(workflow)) continue;
      for (const step of workflowStepRefs(workflow.nodes)) c.add('workflow', step.key, { workflowId: workflow.id, path: step.path });
    }
  }
  for (const setting of DEFAULT_SET_KEYS) {
    const set = sources.settingsGet(setting);
    if (!isObject(set) || !Array.isArray(set.members)) continue;
    set.members.forEach((m, index) => {
      if (isObject(m)) c.add('capability-set', m.capabilityInstanceRefKey, { setting, index });
    });
  }
  const hidden = sources.settingsGet('capsule.hiddenCapabilities');
  if (Array.isArray(hidden)) hidden.forEach((key, index) => c.add('hidden-capability', key, { setting: 'capsule.hiddenCapabilities', index }));
}

function scanResources(sources: RefIntegritySources, c: Collector, live: Set<string>): void {
  for (const entry of sources.resourceOwners()) {
    c.counts.resource.references += 1;
    const location = { instanceId: entry.instanceId, fieldKey: entry.fieldKey, paths: entry.paths };
    const reason: RefReason | null = !live.has(entry.instanceId)
      ? 'missing-instance'
      : !sources.isDataFileField(entry.instanceId, entry.fieldKey)
        ? 'missing-field'
        : null;
    if (reason) c.flag({ owner: 'resource', capabilityRef: entry.instanceId, reason, location });
  }
}

/** Scans every owner's references; fails only when the history cannot be read. */
export async function buildRefIntegrityReport(sources: RefIntegritySources): Promise<RefIntegrityReport> {
  const live = new Set(sources.liveInstanceIds());
  const heldKeys = sources.heldRefKeys();
  const ctx: Context = {
    live,
    held: heldKeys ? new Set(heldKeys) : null,
    workflows: workflowIdsOf(sources.settingsGet('workflows.definitions')),
  };
  const c = new Collector(ctx);
  scanSettings(sources, c);
  for (const { refKey, rows } of await sources.historyRefs()) c.add('history', refKey, undefined, rows);
  scanResources(sources, c, live);
  return { diagnostics: c.diagnostics, counts: c.counts, generatedAt: sources.now() };
}

export function isRefOwner(value: unknown): value is RefOwner {
  return typeof value === 'string' && (REF_OWNERS as readonly string[]).includes(value);
}

/** What a prune of `owner` (every owner when absent) would remove; the report is not changed. */
export function prunePlanOf(report: RefIntegrityReport, owner?: RefOwner): PrunePlanEntry[] {
  const plan: PrunePlanEntry[] = [];
  for (const d of report.diagnostics) {
    if (owner && d.owner !== owner) continue;
    const action = PRUNE_ACTIONS[d.owner];
    if (!action) continue;
    plan.push({ owner: d.owner, action, capabilityRef: d.capabilityRef, payload: d.location ? { location: d.location } : {}, reason: d.reason });
  }
  return plan;
}

/** The latest report, rebuilt on request; the prune plan builds one first when there is none. */
export class RefIntegrityRegistry {
  private latest: RefIntegrityReport | null = null;

  constructor(private readonly sources: RefIntegritySources) {}

  get report(): RefIntegrityReport | null {
    return this.latest;
  }

  async refreshRefIntegrityReport(): Promise<RefIntegrityReport> {
    this.latest = await buildRefIntegrityReport(this.sources);
    return this.latest;
  }

  async prunePlan(owner?: unknown): Promise<{ owner: RefOwner | null; generatedAt: number; entries: PrunePlanEntry[] }> {
    if (owner !== undefined && owner !== null && !isRefOwner(owner)) {
      throw new Error(`Unknown reference owner: ${String(owner)} (one of ${REF_OWNERS.join(', ')})`);
    }
    const report = this.latest ?? (await this.refreshRefIntegrityReport());
    const only = owner ?? undefined;
    return { owner: only ?? null, generatedAt: report.generatedAt, entries: prunePlanOf(report, only) };
  }
}
