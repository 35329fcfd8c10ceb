// Catalog entries for ids that settings still reference but no source
// provides, so the user sees (and can remove) what is gone.
import type { CatalogEntry } from './types';

export type ReferenceOwner = 'shortcut' | 'surface-layout' | 'workflow' | 'capability-set';

export interface Reference {
  id: string;
  owner: ReferenceOwner;
  labelHint?: string;
}

export type SettingsReader = (key: string) => unknown;

const REF_PREFIXES = ['capability-ref:v', 'workflow-provider:v', 'host-provider:v'];
const isRefKey = (value: string) => REF_PREFIXES.some((p) => value.startsWith(p));
const obj = (value: unknown): Record<string, unknown> | null =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
const str = (value: unknown) => (typeof value === 'string' && value !== '' ? value : undefined);

function layoutRefs(items: unknown, out: Reference[]): void {
  if (!Array.isArray(items)) return;
  for (const raw of items) {
    const item = obj(raw);
    if (!item) continue;
    if (item.type === 'group') layoutRefs(item.children, out);
    const id = str(item.executableId) ?? (item.type === 'executable' ? str(item.id) : undefined);
    if (id) out.push({ id, owner: 'surface-layout', labelHint: str(item.label) });
  }
}

function bindingRef(raw: unknown): string | undefined {
  const ref = obj(obj(raw)?.executableRef);
  if (!ref) return undefined;
  return str(ref.executableId) ?? str(ref.capabilityRef) ?? str(ref.workflowId);
}

/** Every step id of a node list, inside branches, repeats, menus and parallels. */
export function collectStepIds(nodes: unknown, out: string[] = []): string[] {
  if (!Array.isArray(nodes)) return out;
  for (const raw of nodes) {
    const node = obj(raw);
    if (!node) continue;
    const id = str(node.executableId);
    if (id && (node.nodeType === undefined || node.nodeType === 'step')) out.push(id);
    collectStepIds(node.then, out);
    collectStepIds(node.else, out);
    collectStepIds(node.body, out);
    for (const arm of [...(Array.isArray(node.options) ? node.options : []), ...(Array.isArray(node.branches) ? node.branches : [])]) {
      collectStepIds(obj(arm)?.nodes, out);
    }
  }
  return out;
}

/** The references of settings, with their owners; the same owner and id count once. */
export function collectReferences(read: SettingsReader): Reference[] {
  const refs: Reference[] = [];
  for (const id of Object.keys(obj(read('shortcuts.bindings')) ?? {})) refs.push({ id, owner: 'shortcut' });
  layoutRefs(read('capsule.layout'), refs);
  layoutRefs(read('ocr.panelLayout.bottom'), refs);
  for (const binding of Array.isArray(read('surface.bindings')) ? (read('surface.bindings') as unknown[]) : []) {
    const id = bindingRef(binding);
    if (id) refs.push({ id, owner: 'surface-layout' });
  }
  const workflows = read('workflows.definitions');
  for (const wf of Array.isArray(workflows) ? workflows : []) {
    for (const id of collectStepIds(obj(wf)?.nodes)) refs.push({ id, owner: 'workflow' });
  }
  for (const key of ['translation.defaultSet', 'ocr.defaultSet', 'languageDetection.defaultSet']) {
    const members = obj(read(key))?.members;
    for (const m of Array.isArray(members) ? members : []) {
      const id = str(obj(m)?.capabilityInstanceRefKey);
      if (id) refs.push({ id, owner: 'capability-set', labelHint: str(obj(m)?.label) });
    }
  }
  const seen = new Set<string>();
  return refs.filter((r) => {
    const key = `${r.owner}\u0000${r.id}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** Missing entries for the references that have no real entry. */
export function buildMissingEntries(refs: Reference[], hasReal: (id: string) => boolean, removedLabel: string): CatalogEntry[] {
  const byId = new Map<string, { owners: Set<string>; hint?: string }>();
  for (const ref of refs) {
    if (hasReal(ref.id)) continue;
    const slot = byId.get(ref.id) ?? { owners: new Set<string>() };
    slot.owners.add(ref.owner);
    slot.hint ??= ref.labelHint;
    byId.set(ref.id, slot);
  }
  return [...byId].map(([id, { owners, hint }]) => {
    const sorted = [...owners].sort().join(',');
    return {
      id,
      label: hint && !isRefKey(hint) ? hint : removedLabel,
      icon: 'CircleHelp',
      category: 'missing',
      source: { sourceType: 'app', ownerId: sorted },
      entryType: 'executable',
      input: 'unknown',
      output: 'unknown',
      status: 'missing',
      statusReason: `missing:${sorted}`,
      shortcutEligible: false,
      surfaceEligibility: { capsule: false, 'translation-panel': false, 'ocr-panel': false, workflow: false },
    };
  });
}

/** The owners a missing entry names in its status reason. */
export function missingOwners(entry: CatalogEntry | undefined): string[] {
  if (!entry || entry.status !== 'missing' || !entry.statusReason?.startsWith('missing:')) return [];
  return entry.statusReason.slice('missing:'.length).split(',');
}

export const REMOVED_CAPABILITY_LABEL = 'common.status.removedCapability';
