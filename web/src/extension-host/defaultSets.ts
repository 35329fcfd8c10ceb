// Default sets: which providers of a capability run by default and in what
// order ("ocr.defaultSet" and its kin). A stored set is checked, completed
// with providers that appeared since, and evaluated for an input type.

/** "primary" runs the first usable member only; other strategies ("parallel"…) run every usable one. */
export type DefaultSetStrategy = string;

export interface DefaultSetMember {
  capabilityInstanceRefKey: string;
  enabled: boolean;
  displayMode?: string;
}

export interface DefaultSet {
  capability: string;
  strategy: DefaultSetStrategy;
  members: DefaultSetMember[];
}

export type ProviderStatus = 'ready' | 'missing-config' | 'unavailable';

export interface DefaultSetProvider {
  refKey: string;
  capability: string;
  status: ProviderStatus;
  /** The input type the provider takes ("text", "image"...). */
  input: string;
}

/** The stored value as a set of `capability`, or null when it is not one. */
export function validateDefaultSet(value: unknown, capability: string): DefaultSet | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Partial<DefaultSet>;
  if (v.capability !== capability || !Array.isArray(v.members)) return null;
  const strategy: DefaultSetStrategy = typeof v.strategy === 'string' && v.strategy !== '' ? v.strategy : 'parallel';
  const members = v.members.filter(
    (m): m is DefaultSetMember => !!m && typeof m.capabilityInstanceRefKey === 'string' && m.capabilityInstanceRefKey !== '',
  );
  return { capability, strategy, members: members.map((m) => ({ ...m, enabled: m.enabled !== false })) };
}

/** The set with every usable provider of its capability that is not yet a member appended (enabled). */
export function materializeDefaultSet(
  stored: DefaultSet | null,
  capability: string,
  providers: DefaultSetProvider[],
): { set: DefaultSet; changed: boolean } {
  const base: DefaultSet = stored ?? { capability, strategy: 'parallel', members: [] };
  const known = new Set(base.members.map((m) => m.capabilityInstanceRefKey));
  const added = providers
    .filter((p) => p.capability === capability && (p.status === 'ready' || p.status === 'missing-config') && !known.has(p.refKey))
    .map((p) => ({ capabilityInstanceRefKey: p.refKey, enabled: true }));
  const set = { ...base, members: [...base.members.map((m) => ({ ...m })), ...added] };
  return { set, changed: stored === null || added.length > 0 };
}

export interface DefaultSetEvaluation {
  selected: string[];
  skipped: Array<{ id: string; reason: 'disabled' | 'missing-provider' | ProviderStatus | 'unsupported-input' | 'not-primary' }>;
}

/** The members that run for an input, in order, and why the others do not. */
export function evaluateDefaultSet(set: DefaultSet, providers: DefaultSetProvider[], inputType: string): DefaultSetEvaluation {
  const byRef = new Map(providers.map((p) => [p.refKey, p]));
  const result: DefaultSetEvaluation = { selected: [], skipped: [] };
  for (const member of set.members) {
    const id = member.capabilityInstanceRefKey;
    const provider = byRef.get(id);
    if (!member.enabled) result.skipped.push({ id, reason: 'disabled' });
    else if (!provider) result.skipped.push({ id, reason: 'missing-provider' });
    else if (provider.status !== 'ready') result.skipped.push({ id, reason: provider.status });
    else if (provider.input !== inputType) result.skipped.push({ id, reason: 'unsupported-input' });
    else if (set.strategy === 'primary' && result.selected.length > 0) result.skipped.push({ id, reason: 'not-primary' });
    else result.selected.push(id);
  }
  return result;
}

/** Makes a provider the first member with strategy "primary", keeping the others after it. */
export function rememberDefaultMember(set: DefaultSet, refKey: string): DefaultSet {
  const rest = set.members.filter((m) => m.capabilityInstanceRefKey !== refKey);
  const held = set.members.find((m) => m.capabilityInstanceRefKey === refKey);
  return { ...set, strategy: 'primary', members: [{ ...(held ?? { capabilityInstanceRefKey: refKey }), enabled: true }, ...rest] };
}
