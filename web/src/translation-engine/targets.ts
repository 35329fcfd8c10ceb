// Default sets and translation targets: the provider index (every capability
// that can serve a request, with its readiness), the edits of the default
// sets, and the resolutions of the translation targets and of the language
// detector that every request runs.
import type { CapabilityIndexEntry } from '../extension-host/capabilityIndex';
import {
  buildCapabilityRefKey,
  buildHostProviderRefKey,
  buildWorkflowProviderRefKey,
  HOST_PROVIDER_PREFIX,
  parseCapabilityRefKey,
  parseProviderRefId,
  WORKFLOW_PROVIDER_PREFIX,
} from '../shell/instances/refs';

export type ProviderStatus = 'ready' | 'missing-config' | 'unavailable';
export type ProviderRef =
  | { source: 'service-capability'; refKey: string }
  | { source: 'workflow'; workflowId: string }
  | { source: 'host'; providerId: string };

export interface CapabilityProvider {
  ref: ProviderRef;
  refKey: string;
  capabilityInstanceRefKey: string;
  source: ProviderRef['source'];
  capability: string;
  input: string;
  output: string;
  label: string;
  icon: string | null;
  status: ProviderStatus;
  capabilityDisplayModel?: CapabilityIndexEntry['capabilityDisplayModel'];
  unavailableReason?: string;
  missingReason?: string;
}

export interface DefaultSetMember {
  capabilityInstanceRefKey: string;
  enabled: boolean;
  displayMode?: string;
}

export interface DefaultSet {
  capability: 'translation' | 'ocr' | 'language-detection';
  strategy: string;
  members: DefaultSetMember[];
}

export const DEFAULT_SET_KEYS = {
  translation: 'translation.defaultSet',
  ocr: 'ocr.defaultSet',
  'language-detection': 'languageDetection.defaultSet',
} as const;

type SetCapability = keyof typeof DEFAULT_SET_KEYS;

/** A workflow that declares a capability. */
export interface WorkflowCapabilityProvider {
  id: string;
  label: string;
  icon?: string | null;
  capability: { capabilityInstanceId: string; capability: string; input: string; output: string };
}

export interface HostProviderSpec {
  providerId: string;
  capabilityInstanceId: string;
  capability: string;
  input: string;
  output: string;
  label: string;
  icon: string;
}

export const HOST_PROVIDERS: readonly HostProviderSpec[] = [
  { providerId: 'host:language-detection:none', capabilityInstanceId: 'cap-01jzk7t9e5b9tk3d1z2e3h0001', capability: 'language-detection', input: 'text', output: 'language', label: 'Language Detection: None', icon: 'languages' },
  { providerId: 'host:language-detection:builtin', capabilityInstanceId: 'cap-01jzk7t9e5b9tk3d1z2e3h0002', capability: 'language-detection', input: 'text', output: 'language', label: 'Language Detection: Built-in', icon: 'languages' },
  { providerId: 'host:ocr:native', capabilityInstanceId: 'cap-01jzk7t9e5b9tk3d1z2e3h0003', capability: 'ocr', input: 'image', output: 'text', label: 'Built-in Tesseract OCR', icon: 'scan-text' },
];

export function hostCapabilityRefKey(providerId: string): string {
  const spec = HOST_PROVIDERS.find((p) => p.providerId === providerId);
  if (!spec) throw new Error(`Unknown host provider: ${providerId}`);
  return buildCapabilityRefKey('host', providerId, spec.capabilityInstanceId);
}

export function defaultSetOf(capability: SetCapability): DefaultSet {
  if (capability === 'translation') return { capability, strategy: 'parallel', members: [] };
  if (capability === 'ocr') return { capability, strategy: 'primary', members: [] };
  return { capability, strategy: 'none', members: [{ capabilityInstanceRefKey: hostCapabilityRefKey('host:language-detection:none'), enabled: true }] };
}

/** Is this key a provider reference (a capability reference, a workflow or a host provider)? */
export function isProviderRefKey(key: unknown): key is string {
  return (
    parseCapabilityRefKey(key) !== null ||
    parseProviderRefId(key, WORKFLOW_PROVIDER_PREFIX) !== null ||
    parseProviderRefId(key, HOST_PROVIDER_PREFIX) !== null
  );
}

// ---- provider index ----

export function buildServiceCapabilityProviders(index: { all: CapabilityIndexEntry[] }): CapabilityProvider[] {
  return index.all
    .filter((entry) => !!entry.capability)
    .map((entry) => {
      const status: ProviderStatus = !entry.enabled ? 'unavailable' : entry.configReady ? 'ready' : 'missing-config';
      return {
        ref: { source: 'service-capability', refKey: entry.capabilityInstanceRefKey },
        refKey: entry.capabilityInstanceRefKey,
        capabilityInstanceRefKey: entry.capabilityInstanceRefKey,
        source: 'service-capability',
        capability: entry.capability,
        input: entry.input,
        output: entry.output,
        label: entry.capabilityDisplayModel.qualifiedCapabilityDisplayName,
        icon: entry.icon,
        status,
        capabilityDisplayModel: entry.capabilityDisplayModel,
        ...(status === 'unavailable' && entry.disabledReason ? { unavailableReason: entry.disabledReason } : {}),
      };
    });
}

export function buildWorkflowCapabilityProviders(workflows: readonly WorkflowCapabilityProvider[]): CapabilityProvider[] {
  return workflows.map((workflow) => ({
    ref: { source: 'workflow', workflowId: workflow.id },
    refKey: buildWorkflowProviderRefKey(workflow.id),
    capabilityInstanceRefKey: buildCapabilityRefKey('workflow', workflow.id, workflow.capability.capabilityInstanceId),
    source: 'workflow',
    capability: workflow.capability.capability,
    input: workflow.capability.input,
    output: workflow.capability.output,
    label: workflow.label,
    icon: workflow.icon ?? null,
    status: 'ready',
  }));
}

export function buildHostProviders(nativeOcrAvailable = true): CapabilityProvider[] {
  return HOST_PROVIDERS.map((spec) => {
    const unavailable = spec.providerId === 'host:ocr:native' && !nativeOcrAvailable;
    return {
      ref: { source: 'host', providerId: spec.providerId },
      refKey: buildHostProviderRefKey(spec.providerId),
      capabilityInstanceRefKey: hostCapabilityRefKey(spec.providerId),
      source: 'host',
      capability: spec.capability,
      input: spec.input,
      output: spec.output,
      label: spec.label,
      icon: spec.icon,
      status: unavailable ? 'unavailable' : 'ready',
      ...(unavailable ? { unavailableReason: 'host-unavailable', missingReason: `${spec.providerId} unavailable` } : {}),
    };
  });
}

export function materializeProviderIndexWithMissingMembers(providers: CapabilityProvider[]): CapabilityProvider[] {
  return providers;
}

export interface CapabilityProviderIndex {
  all: CapabilityProvider[];
  byCapability: Record<string, string[]>;
  listProviders(filter?: { capability?: string }): CapabilityProvider[];
  getProvider(key: string): CapabilityProvider | undefined;
}

export function createCapabilityProviderIndex(providers: CapabilityProvider[]): CapabilityProviderIndex {
  const byCapabilityRef = new Map(providers.map((p) => [p.capabilityInstanceRefKey, p]));
  const byProviderRef = new Map(providers.map((p) => [p.refKey, p]));
  const byCapability: Record<string, string[]> = {};
  for (const p of providers) (byCapability[p.capability] ??= []).push(p.refKey);
  return {
    all: providers,
    byCapability,
    listProviders: (filter) => (filter?.capability ? providers.filter((p) => p.capability === filter.capability) : providers),
    getProvider: (key) => byCapabilityRef.get(key) ?? byProviderRef.get(key),
  };
}

export function buildCapabilityProviderIndex(sources: {
  capabilityInstanceIndex: { all: CapabilityIndexEntry[] };
  hostProviders?: CapabilityProvider[];
  workflows?: readonly WorkflowCapabilityProvider[];
}): CapabilityProviderIndex {
  return createCapabilityProviderIndex(
    materializeProviderIndexWithMissingMembers([
      ...buildServiceCapabilityProviders(sources.capabilityInstanceIndex),
      ...(sources.hostProviders && sources.hostProviders.length > 0 ? sources.hostProviders : buildHostProviders()),
      ...buildWorkflowCapabilityProviders(sources.workflows ?? []),
    ]),
  );
}

// ---- stored sets ----

export interface SettingsAccess {
  get(key: string): unknown;
  set(key: string, value: unknown): Promise<void>;
}

export function readDefaultSet(settings: SettingsAccess, capability: SetCapability): DefaultSet {
  const value = settings.get(DEFAULT_SET_KEYS[capability]) as Partial<DefaultSet> | null;
  if (value && typeof value === 'object' && value.capability === capability && Array.isArray(value.members)) {
    return { capability, strategy: typeof value.strategy === 'string' ? value.strategy : defaultSetOf(capability).strategy, members: value.members };
  }
  return defaultSetOf(capability);
}

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** Member edits of the three default sets; a write that changes nothing is skipped. */
export function defaultSetMembers(settings: SettingsAccess) {
  const capabilities = Object.keys(DEFAULT_SET_KEYS) as SetCapability[];
  const write = async (capability: SetCapability, members: DefaultSetMember[]) => {
    const set = readDefaultSet(settings, capability);
    if (sameJson(set.members, members)) return;
    await settings.set(DEFAULT_SET_KEYS[capability], { ...set, members });
  };
  const removeWhere = async (drop: (m: DefaultSetMember) => boolean) => {
    for (const capability of capabilities) await write(capability, readDefaultSet(settings, capability).members.filter((m) => !drop(m)));
  };
  const ownedBy = (ownerType: string, ownerId: string) => (m: DefaultSetMember) => {
    const ref = parseCapabilityRefKey(m.capabilityInstanceRefKey);
    return ref?.ownerType === ownerType && ref.ownerId === ownerId;
  };
  return {
    removeMember: (refKey: string) => removeWhere((m) => m.capabilityInstanceRefKey === refKey),
    removeByInstance: (instanceId: string) => removeWhere(ownedBy('service', instanceId)),
    removeWorkflowMember: (workflowId: string) => removeWhere(ownedBy('workflow', workflowId)),
    upsertMembers: (capability: SetCapability, members: DefaultSetMember[]) => write(capability, members),
    getMembers: (capability: SetCapability) => readDefaultSet(settings, capability).members.map((m) => ({ ...m })),
  };
}

// ---- queued edits of the translation set ----

let pendingTranslationSet: DefaultSet | null = null;
let writeQueue: Promise<void> = Promise.resolve();

/** Applies an edit on the newest value at once and saves it through one write queue. */
export function updateTranslationDefaultSet(
  settings: SettingsAccess & { setOptimistic?(key: string, value: unknown): Promise<void> },
  update: (current: DefaultSet) => DefaultSet,
  base?: DefaultSet,
): { next: DefaultSet; done: Promise<void> } {
  const current = pendingTranslationSet ?? base ?? readDefaultSet(settings, 'translation');
  const next = update(current);
  pendingTranslationSet = next;
  const save = settings.setOptimistic ?? settings.set;
  const done = (writeQueue = writeQueue
    .catch(() => undefined)
    .then(() => save.call(settings, DEFAULT_SET_KEYS.translation, next))
    .finally(() => {
      if (pendingTranslationSet === next) pendingTranslationSet = null;
    }));
  return { next, done };
}

export function getPendingTranslationDefaultSet(): DefaultSet | null {
  return pendingTranslationSet;
}

export async function drainTranslationDefaultSetWrites(): Promise<void> {
  let seen: Promise<void> | null = null;
  while (seen !== writeQueue) {
    seen = writeQueue;
    await seen.catch(() => undefined);
  }
}

const ownerServiceOf = (refKey: string) => {
  const ref = parseCapabilityRefKey(refKey);
  return ref?.ownerType === 'service' ? ref.ownerId : null;
};

export function reorderDefaultSetByInstances(settings: SettingsAccess, instanceOrder: string[], base?: DefaultSet) {
  return updateTranslationDefaultSet(
    settings,
    (set) => {
      if (instanceOrder.length === 0) return set;
      const rank = new Map<string, number>();
      instanceOrder.forEach((id) => rank.has(id) || rank.set(id, rank.size));
      const positions: number[] = [];
      const moved: Array<{ member: DefaultSetMember; rank: number; at: number }> = [];
      set.members.forEach((member, at) => {
        const owner = ownerServiceOf(member.capabilityInstanceRefKey);
        if (owner !== null && rank.has(owner)) {
          positions.push(at);
          moved.push({ member, rank: rank.get(owner) as number, at });
        }
      });
      moved.sort((a, b) => a.rank - b.rank || a.at - b.at);
      const members = [...set.members];
      positions.forEach((position, i) => (members[position] = moved[i].member));
      return { ...set, members };
    },
    base,
  );
}

export function enableInstanceDefaultSetMembers(settings: SettingsAccess, instanceId: string, refKeys: string[], base?: DefaultSet) {
  return updateTranslationDefaultSet(
    settings,
    (set) => {
      const wanted = new Set(refKeys);
      const members = set.members
        .filter((m) => ownerServiceOf(m.capabilityInstanceRefKey) !== instanceId || wanted.has(m.capabilityInstanceRefKey))
        .map((m) => (ownerServiceOf(m.capabilityInstanceRefKey) === instanceId ? { ...m, enabled: true } : m));
      const present = new Set(members.map((m) => m.capabilityInstanceRefKey));
      for (const refKey of refKeys) {
        if (ownerServiceOf(refKey) === instanceId && !present.has(refKey)) {
          members.push({ capabilityInstanceRefKey: refKey, enabled: true, displayMode: 'expanded' });
          present.add(refKey);
        }
      }
      return { ...set, members };
    },
    base,
  );
}

// ---- resolutions ----

export interface SkippedMember {
  refKey: string;
  reason: string;
}

const inputMatches = (a: string, b: string) => a === b || a === 'any' || b === 'any';

function selectMembers(
  members: DefaultSetMember[],
  index: CapabilityProviderIndex,
  capability: string,
  inputType: string,
  collapsed: ReadonlySet<string>,
): { selected: CapabilityProvider[]; skipped: SkippedMember[] } {
  const selected: CapabilityProvider[] = [];
  const skipped: SkippedMember[] = [];
  for (const member of members) {
    const refKey = member.capabilityInstanceRefKey;
    const provider = index.getProvider(refKey);
    if (!member.enabled) skipped.push({ refKey, reason: 'disabled' });
    else if (!provider) skipped.push({ refKey, reason: 'missing-provider' });
    else if (provider.status !== 'ready') skipped.push({ refKey, reason: provider.status });
    else if (provider.capability !== capability || !inputMatches(provider.input, inputType)) skipped.push({ refKey, reason: 'input-mismatch' });
    else if (member.displayMode === 'collapsed-lazy' && collapsed.has(refKey)) skipped.push({ refKey, reason: 'collapsed-lazy' });
    else selected.push(provider);
  }
  return { selected, skipped };
}

export interface TargetSources {
  settings: SettingsAccess;
  capabilityInstanceIndex: { all: CapabilityIndexEntry[] };
  listWorkflowCapabilityProviders(): Promise<WorkflowCapabilityProvider[]> | WorkflowCapabilityProvider[];
}

async function workflowsOf(sources: TargetSources): Promise<WorkflowCapabilityProvider[]> {
  try {
    return (await sources.listWorkflowCapabilityProviders()) ?? [];
  } catch {
    return [];
  }
}

export interface TranslationTargets {
  capabilityInstanceRefKeys: string[];
  providerRefs: string[];
  selectedProviders: CapabilityProvider[];
  skipped: SkippedMember[];
}

export async function resolveTranslationCapabilityTargets(
  sources: TargetSources,
  options: { capabilityInstanceRefKeys?: string[]; inputType?: string; collapsedCapabilityRefKeys?: string[]; persistMaterializedSet?: boolean } = {},
): Promise<TranslationTargets> {
  const inputType = options.inputType ?? 'text';
  const providers = [
    ...buildServiceCapabilityProviders(sources.capabilityInstanceIndex),
    ...buildWorkflowCapabilityProviders(await workflowsOf(sources)),
  ];
  const index = createCapabilityProviderIndex(providers);
  const stored = readDefaultSet(sources.settings, 'translation');
  let set: DefaultSet = { ...stored, members: stored.members.map((m) => ({ ...m })) };
  if (set.members.length > 0 && !set.members.some((m) => index.getProvider(m.capabilityInstanceRefKey))) {
    const rebuilt = providers
      .filter((p) => p.capability === 'translation' && (p.status === 'ready' || p.status === 'missing-config'))
      .map((p) => ({ capabilityInstanceRefKey: p.capabilityInstanceRefKey, enabled: true, displayMode: 'expanded' }));
    if (rebuilt.length > 0) set = { ...defaultSetOf('translation'), members: rebuilt };
  }
  if (options.persistMaterializedSet !== false && !sameJson(set, sources.settings.get(DEFAULT_SET_KEYS.translation))) {
    await sources.settings.set(DEFAULT_SET_KEYS.translation, set);
  }
  let selection: { selected: CapabilityProvider[]; skipped: SkippedMember[] };
  const explicit = options.capabilityInstanceRefKeys ?? [];
  if (explicit.length > 0) {
    selection = selectMembers(
      explicit.map((refKey) => ({ capabilityInstanceRefKey: refKey, enabled: true })),
      index,
      'translation',
      inputType,
      new Set(),
    );
  } else {
    const collapsed =
      options.collapsedCapabilityRefKeys ?? set.members.filter((m) => m.displayMode === 'collapsed-lazy').map((m) => m.capabilityInstanceRefKey);
    selection = selectMembers(set.members, index, 'translation', inputType, new Set(collapsed));
  }
  return {
    capabilityInstanceRefKeys: selection.selected.map((p) => p.capabilityInstanceRefKey),
    providerRefs: selection.selected.map((p) => p.refKey),
    selectedProviders: selection.selected,
    skipped: selection.skipped,
  };
}

export interface DetectorChoice {
  engineId: string | null;
  selected: string[];
  skipped: SkippedMember[];
}

/** The language detector of `languageDetection.defaultSet`: "none", "builtin", a capability reference or none. */
export function resolveLanguageDetector(sources: Omit<TargetSources, 'listWorkflowCapabilityProviders'>, options: { persist?: boolean } = {}): DetectorChoice {
  const providers = [
    ...buildHostProviders(),
    ...buildServiceCapabilityProviders(sources.capabilityInstanceIndex),
  ].filter((p) => p.capability === 'language-detection');
  const index = createCapabilityProviderIndex(providers);
  const stored = readDefaultSet(sources.settings, 'language-detection');
  const known = new Set(stored.members.map((m) => m.capabilityInstanceRefKey));
  const added = providers
    .filter((p) => (p.status === 'ready' || p.status === 'missing-config') && !known.has(p.capabilityInstanceRefKey))
    .map((p) => ({ capabilityInstanceRefKey: p.capabilityInstanceRefKey, enabled: true }));
  const set = { ...stored, members: [...stored.members, ...added] };
  if (options.persist !== false && !sameJson(set, sources.settings.get(DEFAULT_SET_KEYS['language-detection']))) {
    void Promise.resolve()
      .then(() => sources.settings.set(DEFAULT_SET_KEYS['language-detection'], set))
      .catch(() => undefined);
  }
  const { selected, skipped } = selectMembers(set.members, index, 'language-detection', 'text', new Set());
  let engineId: string | null = null;
  for (const provider of selected) {
    if (provider.ref.source === 'host') {
      if (provider.ref.providerId === 'host:language-detection:none') engineId = 'none';
      else if (provider.ref.providerId === 'host:language-detection:builtin') engineId = 'builtin';
    } else if (provider.ref.source === 'service-capability') engineId = provider.capabilityInstanceRefKey;
    if (engineId !== null) break;
  }
  return { engineId, selected: selected.map((p) => p.capabilityInstanceRefKey), skipped };
}
