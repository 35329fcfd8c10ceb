// The capability-instance index: one entry per configured capability of a
// service instance, projected from the instance records, the capability
// instance records and the extensions' manifests. Its revision grows with
// every change of the projection; its fingerprint is a hash of it.
import { siteIconProviderCandidates } from '../site-icons/site-icon-sources';
import type { CapabilityManifest, Conditions, ExtensionManifest, PreferenceField } from './manifest';

export interface IndexInstance {
  instanceId: string;
  extensionId: string;
  name?: string;
  enabled?: boolean;
  values?: Record<string, unknown>;
}

export interface IndexCapabilityRecord {
  capabilityInstanceRefKey: string;
  capabilityInstanceId: string;
  instanceId: string;
  capabilityId?: string;
  templateId?: string;
  name?: string;
  enabled?: boolean;
  values?: Record<string, unknown>;
}

export type DisabledReason = 'extension-disabled' | 'instance-disabled' | 'capability-disabled' | null;

export interface CapabilityIndexEntry {
  capabilityInstanceRefKey: string;
  capability: CapabilityManifest['kind'];
  ownerType: 'service';
  ownerId: string;
  instanceId: string;
  extensionId: string;
  capabilityId: string;
  templateId: string | null;
  capabilityDisplayModel: { qualifiedCapabilityDisplayName: string; capabilityDisplayName: string; serviceDisplayName: string };
  displayName: string;
  icon: string | null;
  input: string;
  output: string;
  languages: Array<{ source: string; target: string }> | null;
  configReady: boolean;
  enabled: boolean;
  disabledReason: DisabledReason;
  conditions: Conditions | null;
  routing: CapabilityManifest['routing'] | null;
  usageLimits: CapabilityManifest['usageLimits'];
  historyRetention: CapabilityManifest['historyRetention'] | null;
  historyMaxEntries: number | null;
  cancellable: boolean;
  streaming: boolean;
  /** The target fields a word book or similar action receives from a workflow. */
  sink: CapabilityManifest['sink'] | null;
}

export interface IndexSources {
  instances: IndexInstance[];
  capabilities: IndexCapabilityRecord[];
  manifestOf(extensionId: string): ExtensionManifest | null;
  /** The field names of the credentials stored for an instance (values are never read here). */
  credentialKeysOf(instanceId: string): ReadonlySet<string>;
  /** Whether the user turned the extension off; its services then run nowhere. */
  isExtensionDisabled?(extensionId: string): boolean;
  locale?: string;
}

export function localizedText(text: string | Record<string, string> | undefined, locale = 'en'): string {
  if (text === undefined) return '';
  if (typeof text === 'string') return text;
  return text[locale] ?? text[locale.split('-')[0]] ?? text.en ?? Object.values(text)[0] ?? '';
}

function filled(value: unknown): boolean {
  return value !== undefined && value !== null && value !== '';
}

function fieldsReady(fields: PreferenceField[], values: Record<string, unknown>, secrets: ReadonlySet<string>, fallback?: Record<string, unknown>): boolean {
  return fields.every((field) => {
    if (!field.required) return true;
    if (field.secret) return secrets.has(field.key);
    return filled(values[field.key]) || filled(fallback?.[field.key]) || filled(field.default);
  });
}

// The hash of the parts of an entry that come from the manifest alone, once per manifest object.
const capabilityDigests = new WeakMap<ExtensionManifest, Map<string, string>>();
function capabilityDigest(manifest: ExtensionManifest, capability: CapabilityManifest): string {
  let byId = capabilityDigests.get(manifest);
  if (!byId) capabilityDigests.set(manifest, (byId = new Map()));
  let digest = byId.get(capability.id);
  if (digest === undefined) {
    digest = projectionHash(JSON.stringify([manifest.icon ?? null, capability]));
    byId.set(capability.id, digest);
  }
  return digest;
}

/** The projection's own text: per entry its instance-dependent fields and its capability's digest. */
function projectionText(entries: CapabilityIndexEntry[], digests: Map<string, string>): string {
  const rows = entries.map((e) =>
    JSON.stringify([
      e.capabilityInstanceRefKey,
      e.extensionId,
      e.templateId,
      e.capabilityDisplayModel.serviceDisplayName,
      e.capabilityDisplayModel.capabilityDisplayName,
      e.configReady,
      e.disabledReason,
    ]) + digests.get(e.capabilityInstanceRefKey),
  );
  return rows.join('\n');
}

/**
 * A web search preset shows the icon of the site its address names: the
 * address with every placeholder in braces made "_", its first favicon source.
 */
export function presetSiteIcon(capability: Pick<CapabilityManifest, 'kind'>, template: { values?: Record<string, unknown> } | undefined): string | null {
  const address = template?.values?.url;
  if (capability.kind !== 'web-search' || typeof address !== 'string') return null;
  let origin: string;
  try {
    origin = new URL(address.replace(/\{+[^{}]*\}+/g, '_')).origin;
  } catch {
    return null;
  }
  return siteIconProviderCandidates(origin)[0]?.url ?? null;
}

export function buildIndexEntries(sources: IndexSources): CapabilityIndexEntry[] {
  return buildIndex(sources).entries;
}

function buildIndex(sources: IndexSources): { entries: CapabilityIndexEntry[]; digests: Map<string, string> } {
  const instances = new Map(sources.instances.map((i) => [i.instanceId, i]));
  const entries: CapabilityIndexEntry[] = [];
  const digests = new Map<string, string>();
  for (const record of sources.capabilities) {
    const instance = instances.get(record.instanceId);
    if (!instance) continue;
    const manifest = sources.manifestOf(instance.extensionId);
    const capability = manifest?.capabilities.find((c) => c.id === record.capabilityId) ?? (manifest?.capabilities.length === 1 ? manifest.capabilities[0] : undefined);
    if (!manifest || !capability) continue;
    const secrets = sources.credentialKeysOf(instance.instanceId);
    const template = capability.templates.find((t) => t.id === record.templateId);
    const configReady =
      fieldsReady(manifest.preferences, instance.values ?? {}, secrets) &&
      fieldsReady(capability.preferences, record.values ?? {}, secrets, template?.values);
    const serviceDisplayName = instance.name || localizedText(manifest.name, sources.locale);
    const capabilityDisplayName = record.name || localizedText(template?.title, sources.locale) || localizedText(capability.title, sources.locale) || capability.id;
    const qualified = capabilityDisplayName === serviceDisplayName ? serviceDisplayName : `${serviceDisplayName} · ${capabilityDisplayName}`;
    digests.set(record.capabilityInstanceRefKey, capabilityDigest(manifest, capability));
    const disabledReason: DisabledReason = sources.isExtensionDisabled?.(instance.extensionId)
      ? 'extension-disabled'
      : instance.enabled === false
        ? 'instance-disabled'
        : record.enabled === false
          ? 'capability-disabled'
          : null;
    entries.push({
      capabilityInstanceRefKey: record.capabilityInstanceRefKey,
      capability: capability.kind,
      ownerType: 'service',
      ownerId: instance.instanceId,
      instanceId: instance.instanceId,
      extensionId: instance.extensionId,
      capabilityId: capability.id,
      templateId: record.templateId ?? null,
      capabilityDisplayModel: { qualifiedCapabilityDisplayName: qualified, capabilityDisplayName, serviceDisplayName },
      displayName: qualified,
      icon: presetSiteIcon(capability, template) ?? manifest.icon ?? null,
      input: capability.input,
      output: capability.output,
      languages: capability.languages ?? null,
      configReady,
      enabled: disabledReason === null,
      disabledReason,
      conditions: capability.conditions ?? null,
      routing: capability.routing ?? null,
      usageLimits: capability.usageLimits,
      historyRetention: capability.historyRetention ?? null,
      historyMaxEntries: capability.historyMaxEntries ?? null,
      cancellable: capability.cancellable,
      streaming: capability.streaming,
      sink: capability.sink ?? null,
    });
  }
  entries.sort((a, b) => (a.capabilityInstanceRefKey < b.capabilityInstanceRefKey ? -1 : a.capabilityInstanceRefKey > b.capabilityInstanceRefKey ? 1 : 0));
  return { entries, digests };
}

/**
 * Two 32-bit FNV-style lanes over a text, two UTF-16 units a step, as 16 hex
 * digits: a change detector cheap enough to run on every rebuild.
 */
export function projectionHash(text: string): string {
  let a = 0x811c9dc5;
  let b = 0x5bd1e995;
  const n = text.length;
  let i = 0;
  for (; i + 1 < n; i += 2) {
    const c = text.charCodeAt(i) | (text.charCodeAt(i + 1) << 16);
    a = Math.imul(a ^ c, 0x01000193);
    b = Math.imul(b ^ c, 0x5bd1e995) ^ (b >>> 15);
  }
  if (i < n) {
    a = Math.imul(a ^ text.charCodeAt(i), 0x01000193);
    b = Math.imul(b ^ text.charCodeAt(i), 0x5bd1e995) ^ (b >>> 15);
  }
  a = Math.imul(a ^ n, 0x01000193);
  return (a >>> 0).toString(16).padStart(8, '0') + (b >>> 0).toString(16).padStart(8, '0');
}

export interface IndexSnapshot {
  projectionRevision: number;
  projectionFingerprint: string;
  entries: CapabilityIndexEntry[];
}

export class CapabilityInstanceIndex {
  private entries: CapabilityIndexEntry[] = [];
  private byKey = new Map<string, CapabilityIndexEntry>();
  private revision = 0;
  private fingerprint = projectionHash('[]');
  private sources: IndexSources | null = null;
  private readonly listeners = new Set<() => void>();

  /** Rebuilds from the sources; the revision moves only when the projection changed. */
  rebuild(sources: IndexSources): boolean {
    this.sources = sources;
    const { entries, digests } = buildIndex(sources);
    return this.adopt(entries, projectionHash(projectionText(entries, digests)));
  }

  /** Takes a snapshot synced from the window that hosts the extensions. */
  applySnapshot(snapshot: IndexSnapshot): boolean {
    if (snapshot.projectionRevision <= this.revision && snapshot.projectionFingerprint === this.fingerprint) return false;
    this.entries = snapshot.entries;
    this.byKey = new Map(snapshot.entries.map((e) => [e.capabilityInstanceRefKey, e]));
    this.revision = snapshot.projectionRevision;
    this.fingerprint = snapshot.projectionFingerprint;
    this.notify();
    return true;
  }

  get all(): CapabilityIndexEntry[] {
    return this.entries;
  }

  get projectionRevision(): number {
    return this.revision;
  }

  get projectionFingerprint(): string {
    return this.fingerprint;
  }

  snapshot(): IndexSnapshot {
    return { projectionRevision: this.revision, projectionFingerprint: this.fingerprint, entries: this.entries };
  }

  getEntry(refKey: string): CapabilityIndexEntry | undefined {
    return this.byKey.get(refKey);
  }

  listEntries(filter: { capability?: string; configReady?: boolean; enabled?: boolean } = {}): CapabilityIndexEntry[] {
    return this.entries.filter(
      (e) =>
        (filter.capability === undefined || e.capability === filter.capability) &&
        (filter.configReady === undefined || e.configReady === filter.configReady) &&
        (filter.enabled === undefined || e.enabled === filter.enabled),
    );
  }

  /** What running the capability needs; only where the sources (the extension host) are held. */
  getExecutionTarget(refKey: string):
    | { instance: IndexInstance; descriptor: ExtensionManifest; capability: CapabilityManifest; capabilityConfig: Record<string, unknown> }
    | undefined {
    const entry = this.byKey.get(refKey);
    const sources = this.sources;
    if (!entry || !sources) return undefined;
    const instance = sources.instances.find((i) => i.instanceId === entry.instanceId);
    const record = sources.capabilities.find((c) => c.capabilityInstanceRefKey === refKey);
    const descriptor = sources.manifestOf(entry.extensionId);
    const capability = descriptor?.capabilities.find((c) => c.id === entry.capabilityId);
    if (!instance || !record || !descriptor || !capability) return undefined;
    const template = capability.templates.find((t) => t.id === record.templateId)?.values ?? {};
    return { instance, descriptor, capability, capabilityConfig: { ...template, ...(record.values ?? {}) } };
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private adopt(entries: CapabilityIndexEntry[], fingerprint: string): boolean {
    if (fingerprint === this.fingerprint) return false;
    this.entries = entries;
    this.byKey = new Map(entries.map((e) => [e.capabilityInstanceRefKey, e]));
    this.fingerprint = fingerprint;
    this.revision += 1;
    this.notify();
    return true;
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        console.error('[capability-index] listener threw:', error);
      }
    }
  }
}
