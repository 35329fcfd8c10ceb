// The window's executable registry: the runnable definitions and the display
// catalog side by side. Both notify their subscribers once per microtask.
import type { CatalogEntry, ExecutableDefinition } from './types';

type Listener = () => void;

class Notifier {
  version = 0;
  private listeners = new Set<Listener>();
  private scheduled = false;

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  schedule(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    queueMicrotask(() => {
      this.scheduled = false;
      this.version += 1;
      for (const listener of [...this.listeners]) {
        try {
          listener();
        } catch (error) {
          console.error('[executables] subscriber failed:', error);
        }
      }
    });
  }
}

export class ExecutableMap {
  private readonly byId = new Map<string, ExecutableDefinition>();
  private readonly notifier = new Notifier();

  register(definition: ExecutableDefinition): void {
    this.byId.set(definition.id, definition);
    this.notifier.schedule();
  }

  registerMany(definitions: ExecutableDefinition[]): void {
    for (const d of definitions) this.byId.set(d.id, d);
    if (definitions.length) this.notifier.schedule();
  }

  remove(id: string): void {
    if (this.byId.delete(id)) this.notifier.schedule();
  }

  get(id: string): ExecutableDefinition | undefined {
    return this.byId.get(id);
  }

  list(): ExecutableDefinition[] {
    return [...this.byId.values()];
  }

  subscribe(listener: Listener): () => void {
    return this.notifier.subscribe(listener);
  }

  get version(): number {
    return this.notifier.version;
  }
}

const CATEGORY_RANK: Record<string, number> = { app: 0, workflow: 1, extension: 2, gesture: 3, missing: 4 };

// Case and accents are folded once per entry, so sorting compares plain strings.
const fold = (text: string) => text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
const sortKeys = (e: CatalogEntry): string[] =>
  [e.source.extensionName ?? '', e.source.instanceName ?? '', e.source.sourceType ?? '', e.label ?? '', e.id].map(fold);

function compareKeys(a: { rank: number; keys: string[] }, b: { rank: number; keys: string[] }): number {
  if (a.rank !== b.rank) return a.rank - b.rank;
  for (let i = 0; i < a.keys.length; i++) {
    if (a.keys[i] !== b.keys[i]) return a.keys[i] < b.keys[i] ? -1 : 1;
  }
  return 0;
}

const decorate = (e: CatalogEntry) => ({ rank: CATEGORY_RANK[e.category] ?? 99, keys: sortKeys(e), entry: e });

/** Catalog order: category rank, then extension name, instance name, source type, label and id. */
export function compareCatalogEntries(a: CatalogEntry, b: CatalogEntry): number {
  return compareKeys(decorate(a), decorate(b));
}

export function sortCatalogEntries(entries: CatalogEntry[]): CatalogEntry[] {
  return entries
    .map(decorate)
    .sort(compareKeys)
    .map((d) => d.entry);
}

const ID_SEPARATORS = /[#:/.]/;

/** Lower-cased words a picker searches: display fields, ids whole and split at # : / . */
export function buildSearchText(entry: CatalogEntry): string {
  const s = entry.source;
  const words = new Set<string>();
  const add = (part: string | undefined) => {
    const word = part?.trim().toLowerCase();
    if (word) words.add(word);
  };
  const addId = (id: string | undefined) => {
    if (!id) return;
    add(id);
    for (const piece of id.split(ID_SEPARATORS)) add(piece);
  };
  add(entry.label);
  add(entry.description);
  add(s.extensionName);
  add(s.instanceName);
  add(s.capabilityDisplayName);
  add(s.qualifiedCapabilityDisplayName);
  add(entry.capabilityKind);
  addId(entry.id);
  addId(s.capabilityInstanceRefKey);
  addId(s.capabilityId);
  addId(s.templateId);
  return [...words].join(' ');
}

export class ExecutableCatalog {
  private readonly real = new Map<string, CatalogEntry>();
  private missing = new Map<string, CatalogEntry>();
  private readonly notifier = new Notifier();

  upsert(entry: CatalogEntry): void {
    this.real.set(entry.id, withSearchText(entry));
    this.notifier.schedule();
  }

  upsertMany(entries: CatalogEntry[]): void {
    for (const e of entries) this.real.set(e.id, withSearchText(e));
    if (entries.length) this.notifier.schedule();
  }

  remove(id: string): void {
    if (this.real.delete(id)) this.notifier.schedule();
  }

  /** Real entries before missing ones. */
  get(id: string): CatalogEntry | undefined {
    return this.real.get(id) ?? this.missing.get(id);
  }

  getReal(id: string): CatalogEntry | undefined {
    return this.real.get(id);
  }

  realEntries(): CatalogEntry[] {
    return [...this.real.values()];
  }

  /** Real entries plus the missing entries that no real entry shadows, in catalog order. */
  list(): CatalogEntry[] {
    const missing = [...this.missing.values()].filter((e) => !this.real.has(e.id));
    return sortCatalogEntries([...this.real.values(), ...missing]);
  }

  /** Replaces the missing set; subscribers hear of it only when it differs. */
  setMissing(entries: CatalogEntry[]): boolean {
    const next = new Map(entries.map((e) => [e.id, withSearchText(e)]));
    if (sameEntries(this.missing, next)) return false;
    this.missing = next;
    this.notifier.schedule();
    return true;
  }

  subscribe(listener: Listener): () => void {
    return this.notifier.subscribe(listener);
  }

  get version(): number {
    return this.notifier.version;
  }
}

function withSearchText(entry: CatalogEntry): CatalogEntry {
  return entry.searchText ? entry : { ...entry, searchText: buildSearchText(entry) };
}

function sameEntries(a: Map<string, CatalogEntry>, b: Map<string, CatalogEntry>): boolean {
  if (a.size !== b.size) return false;
  for (const [id, entry] of a) {
    const other = b.get(id);
    if (!other || JSON.stringify(other) !== JSON.stringify(entry)) return false;
  }
  return true;
}

/** The window's registry. */
export const executableMap = new ExecutableMap();
export const executableCatalog = new ExecutableCatalog();
