// Installing extension packages from a file or a link: the package is fetched
// to a temporary folder (its SHA-256 checked by the host), its manifest is
// checked here, and only what the user confirmed is finalised.
import { invoke } from '../host';
import {
  compareVersions,
  identityForInstall,
  parseManifest,
  type ExtensionManifest,
  type ExtensionOrigin,
  type InstallSource,
} from './manifest';

export interface ExtensionPackageTemp {
  tempId: string;
  manifestStr: string;
  packageHash: string;
}

export interface InstalledExtension {
  extensionId: string;
  origin: ExtensionOrigin;
  localId: string;
  version: string;
  permissions: string[];
}

/** A checked package waiting for the user's confirmation. */
export interface PendingInstall {
  tempId: string;
  manifest: ExtensionManifest;
  packageHash: string;
  extensionId: string;
  origin: ExtensionOrigin;
  source: InstallSource;
  isUpdate: boolean;
}

/** What the confirmation dialog showed and the user accepted. */
export interface InstallConfirmation {
  name: string;
  version: string;
  permissions: string[];
  packageHash: string;
}

export interface InstallContext {
  installed(): InstalledExtension[];
  builtinLocalIds: ReadonlySet<string>;
}

const SHA256_HEX = /^[0-9a-f]{64}$/;

function isLoopbackHost(host: string): boolean {
  const bare = host.replace(/^\[|\]$/g, '').toLowerCase();
  return bare === 'localhost' || bare === '::1' || /^127(?:\.\d{1,3}){3}$/.test(bare);
}

/** A package link must be https, or http on this machine's loopback. */
export function checkPackageUrl(raw: string): URL {
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    throw new Error(`Invalid extension package URL: ${raw}`);
  }
  if (url.protocol === 'https:') return url;
  if (url.protocol === 'http:' && isLoopbackHost(url.hostname)) return url;
  throw new Error('Extension packages are only installed over https (http only on this computer)');
}

function displayName(manifest: ExtensionManifest): string {
  return typeof manifest.name === 'string' ? manifest.name : manifest.name.en ?? Object.values(manifest.name)[0] ?? manifest.id;
}

/** Checks a fetched package against the install rules and what is installed. */
export function checkPackage(temp: ExtensionPackageTemp, source: InstallSource, context: InstallContext, expected?: { localId?: string; sha256?: string }): PendingInstall {
  if (expected?.sha256 && temp.packageHash.toLowerCase() !== expected.sha256.toLowerCase()) {
    throw new Error(`Extension package hash mismatch: expected ${expected.sha256}, got ${temp.packageHash}`);
  }
  const parsed = parseManifest(temp.manifestStr);
  if (!parsed.ok) throw new Error(parsed.error);
  const manifest = parsed.manifest;
  if (expected?.localId && manifest.id !== expected.localId) {
    throw new Error(`Extension package id "${manifest.id}" does not match "${expected.localId}"`);
  }
  const identity = identityForInstall(manifest, source, context.builtinLocalIds);
  if (!identity.ok) throw new Error(identity.error);
  const current = context.installed().find((e) => e.extensionId === identity.extensionId);
  if (current && compareVersions(manifest.version, current.version) <= 0) {
    throw new Error(`Extension "${manifest.id}" ${manifest.version} is not newer than the installed ${current.version}`);
  }
  return {
    tempId: temp.tempId,
    manifest,
    packageHash: temp.packageHash,
    extensionId: identity.extensionId,
    origin: identity.origin,
    source,
    isUpdate: current !== undefined,
  };
}

/** Fetches a package from a link to a temporary folder and checks it; nothing is installed yet. */
export async function prepareUrlInstall(rawUrl: string, context: InstallContext, expected: { sha256?: string; localId?: string; source?: InstallSource } = {}): Promise<PendingInstall> {
  const url = checkPackageUrl(rawUrl);
  if (expected.sha256 !== undefined && !SHA256_HEX.test(expected.sha256.toLowerCase())) {
    throw new Error(`Invalid SHA-256 for extension package: ${expected.sha256}`);
  }
  const temp = await invoke<ExtensionPackageTemp>('extension_fetch_to_temp', {
    downloadUrl: url.toString(),
    ...(expected.sha256 ? { sha256: expected.sha256.toLowerCase() } : {}),
  });
  return checkPackage(temp, expected.source ?? 'url', context, expected);
}

export async function prepareFileInstall(path: string, context: InstallContext): Promise<PendingInstall> {
  const temp = await invoke<ExtensionPackageTemp>('extension_install_from_file', { path });
  return checkPackage(temp, 'file', context);
}

/** What the confirmation dialog shows for a pending install. */
export function confirmationOf(pending: PendingInstall): InstallConfirmation {
  return {
    name: displayName(pending.manifest),
    version: pending.manifest.version,
    permissions: [...pending.manifest.permissions],
    packageHash: pending.packageHash,
  };
}

function sameConfirmation(a: InstallConfirmation, b: InstallConfirmation): boolean {
  return (
    a.name === b.name &&
    a.version === b.version &&
    a.packageHash === b.packageHash &&
    a.permissions.length === b.permissions.length &&
    [...a.permissions].sort().every((p, i) => p === [...b.permissions].sort()[i])
  );
}

/** Installs a pending package once the user confirmed exactly its name, version, permissions and hash. */
export async function finalizeInstall(pending: PendingInstall, confirmation: InstallConfirmation | null): Promise<InstalledExtension> {
  if (!confirmation || !sameConfirmation(confirmation, confirmationOf(pending))) {
    throw new Error('Extension install was not confirmed');
  }
  await invoke('extension_finalize_install', {
    tempId: pending.tempId,
    scope: pending.origin,
    localId: pending.manifest.id,
    isUpdate: pending.isUpdate,
  });
  return {
    extensionId: pending.extensionId,
    origin: pending.origin,
    localId: pending.manifest.id,
    version: pending.manifest.version,
    permissions: [...pending.manifest.permissions],
  };
}

export async function uninstallExtension(extension: Pick<InstalledExtension, 'origin' | 'localId'>): Promise<void> {
  await invoke('extension_remove', { origin: extension.origin, localId: extension.localId });
}
