// The extensions the program knows: the built-in ones (shipped with it,
// registered by the built-ins module) and the installed ones (read from their
// package folders). Each is described by its checked manifest.
import { invoke } from '../host';
import { buildExtensionId, parseManifest, type ExtensionManifest, type ExtensionOrigin, type InstallSource } from './manifest';

export interface DefaultInstance {
  /** The part of the instance id after "#". */
  suffix: string;
  name?: string;
  values?: Record<string, unknown>;
  capabilities: Array<{ capabilityId: string; templateId?: string; name?: string }>;
}

export interface BundledExtension {
  manifest: unknown;
  code: string;
  defaultInstances?: DefaultInstance[];
}

export interface CatalogEntry {
  extensionId: string;
  origin: ExtensionOrigin;
  source: InstallSource;
  manifest: ExtensionManifest;
  builtin: boolean;
  defaultInstances: DefaultInstance[];
  /** Built-ins carry their code; installed packages are read on first start. */
  code?: string;
}

export interface ExtensionDescriptor {
  extensionId: string;
  name: ExtensionManifest['name'];
  version: string;
  icon: string | null;
  iconColor: string | null;
  permissions: string[];
  capabilities: Array<{ id: string; kind: string; languages: Array<{ source: string; target: string }> | null }>;
}

const bundled: BundledExtension[] = [];

const ICON_TYPES: Record<string, string> = {
  svg: 'image/svg+xml',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  ico: 'image/x-icon',
  bmp: 'image/bmp',
};

/** The image type of a file name inside a package, or null when it names no image file. */
export function packageIconType(icon: string): string | null {
  if (/^[a-z][a-z0-9+.-]*:/i.test(icon) || icon.startsWith('/')) return null;
  const extension = /\.([a-z]+)$/i.exec(icon)?.[1]?.toLowerCase();
  return extension ? (ICON_TYPES[extension] ?? null) : null;
}

function base64Of(bytes: readonly number[]): string {
  let binary = '';
  for (let start = 0; start < bytes.length; start += 0x8000) binary += String.fromCharCode(...bytes.slice(start, start + 0x8000));
  return btoa(binary);
}

/**
 * The manifest with an icon that names a file of its package replaced by that
 * file as a data address: pages have no way to the package folder. An icon
 * file that cannot be read is dropped (the pages show the name's letter).
 */
export async function withPackageIcon(origin: ExtensionOrigin, manifest: ExtensionManifest): Promise<ExtensionManifest> {
  const type = manifest.icon ? packageIconType(manifest.icon) : null;
  if (!manifest.icon || !type) return manifest;
  try {
    const bytes = await invoke<number[]>('extension_read_external_bytes', { scope: origin, localId: manifest.id, fileName: manifest.icon });
    return { ...manifest, icon: `data:${type};base64,${base64Of(bytes)}` };
  } catch (error) {
    console.warn(`[extensions] icon ${manifest.icon} of ${manifest.id} not readable:`, error);
    const { icon: _unreadable, ...rest } = manifest;
    return rest as ExtensionManifest;
  }
}

/** The built-ins module adds its extensions here before they are loaded. */
export function registerBundledExtension(extension: BundledExtension): void {
  bundled.push(extension);
}

export const INSTALLED_VERSIONS_KEY = 'local.extensions.versions';
/** The installed extensions the user turned off (extension ids); absent means none. */
export const DISABLED_EXTENSIONS_KEY = 'local.extensions.disabled';

export class ExtensionCatalog {
  private readonly entries = new Map<string, CatalogEntry>();
  private readonly listeners = new Set<() => void>();

  /** Registers the built-in extensions as official ones; a bad manifest is logged and skipped. */
  loadBundled(extensions: readonly BundledExtension[] = bundled): void {
    for (const extension of extensions) {
      const parsed = parseManifest(extension.manifest);
      if (!parsed.ok) {
        console.error('[extensions] built-in extension skipped:', parsed.error);
        continue;
      }
      const extensionId = buildExtensionId('official', parsed.manifest.id);
      this.entries.set(extensionId, {
        extensionId,
        origin: 'official',
        source: 'builtin',
        manifest: parsed.manifest,
        builtin: true,
        defaultInstances: extension.defaultInstances ?? [],
        code: extension.code,
      });
    }
    this.notify();
  }

  /** Reads the manifests of the installed packages named in `installed` (extension id → version). */
  async loadExternal(installed: Record<string, unknown>): Promise<void> {
    await Promise.all(
      Object.keys(installed).map(async (extensionId) => {
        const match = /^extension:(official|community)\/(.+)$/.exec(extensionId);
        if (!match) return;
        const [, origin, localId] = match;
        const existing = this.entries.get(extensionId);
        if (existing?.builtin) return;
        try {
          const text = await invoke<string>('extension_read_external', { scope: origin, localId, fileName: 'manifest.json' });
          const parsed = parseManifest(text);
          if (!parsed.ok) throw new Error(parsed.error);
          if (parsed.manifest.id !== localId) throw new Error(`manifest id ${parsed.manifest.id} does not match its folder ${localId}`);
          this.entries.set(extensionId, {
            extensionId,
            origin: origin as ExtensionOrigin,
            source: origin === 'official' ? 'official-source' : 'url',
            manifest: await withPackageIcon(origin as ExtensionOrigin, parsed.manifest),
            builtin: false,
            defaultInstances: [],
          });
        } catch (error) {
          console.error(`[extensions] installed extension ${extensionId} not loaded:`, error);
        }
      }),
    );
    this.notify();
  }

  add(entry: CatalogEntry): void {
    this.entries.set(entry.extensionId, entry);
    this.notify();
  }

  remove(extensionId: string): void {
    if (this.entries.get(extensionId)?.builtin) return;
    this.entries.delete(extensionId);
    this.notify();
  }

  get(extensionId: string): CatalogEntry | undefined {
    return this.entries.get(extensionId);
  }

  all(): CatalogEntry[] {
    return [...this.entries.values()];
  }

  builtinLocalIds(): Set<string> {
    return new Set(this.all().filter((e) => e.builtin).map((e) => e.manifest.id));
  }

  manifestOf(extensionId: string): ExtensionManifest | null {
    return this.entries.get(extensionId)?.manifest ?? null;
  }

  resolveDescriptor(extensionId: string): ExtensionDescriptor | null {
    const entry = this.entries.get(extensionId);
    if (!entry) return null;
    const m = entry.manifest;
    return {
      extensionId,
      name: m.name,
      version: m.version,
      icon: m.icon ?? null,
      iconColor: m.iconColor ?? null,
      permissions: [...m.permissions],
      capabilities: m.capabilities.map((c) => ({ id: c.id, kind: c.kind, languages: c.languages ?? null })),
    };
  }

  /** The main script of an extension. */
  async codeOf(extensionId: string): Promise<string> {
    const entry = this.entries.get(extensionId);
    if (!entry) throw new Error(`Extension not found: ${extensionId}`);
    if (entry.code !== undefined) return entry.code;
    return invoke<string>('extension_read_external', { scope: entry.origin, localId: entry.manifest.id, fileName: entry.manifest.main });
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
