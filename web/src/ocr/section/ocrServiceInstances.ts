// The built-ins whose OCR capabilities get no instance at first start (the AI
// service's vision OCR, OCR.space): the OCR settings add one service instance
// for each extension with an OCR capability that has none yet.
import type { ExtensionManifest } from '../../extension-host/manifest';

export interface OcrExtensionSources {
  extensions(): Array<{ extensionId: string; manifest: ExtensionManifest; name: string }>;
  instanceExtensionIds(): string[];
  createInstance(extensionId: string, name: string): Promise<unknown>;
}

/** Extensions with an OCR capability and no service instance of their own. */
export function extensionsWithoutOcrInstance(sources: OcrExtensionSources) {
  const having = new Set(sources.instanceExtensionIds());
  return sources.extensions().filter((e) => e.manifest.capabilities.some((c) => c.kind === 'ocr') && !having.has(e.extensionId));
}

/** Adds the missing instances; answers how many were added. */
export async function addOcrServiceInstances(sources: OcrExtensionSources): Promise<number> {
  const missing = extensionsWithoutOcrInstance(sources);
  for (const extension of missing) await sources.createInstance(extension.extensionId, extension.name);
  return missing.length;
}
