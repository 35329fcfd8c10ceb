// OCR services of extension instances: the image is read through the page's
// local-file address, re-encoded as PNG and handed to the instance's sandbox;
// windows without the extension host ask main to run it.
import { ExtensionError, wrapExtensionError } from '../../extension-host/errors';
import { binaryTextOf } from '../../extension-host/network/binaryText';
import { normalizeCapabilityResult } from '../../extension-host/results';
import { getLanguageLabel } from '../../shell/settings/languages';
import type { OcrRecognizeOutcome, OcrRegion } from '../types';
import type { OcrLanguage, OcrService } from './registry';

export const EXTENSION_CALL_TIMEOUT_MS = 30000;

function extensionError(message: string, extensionId: string): ExtensionError {
  return new ExtensionError(message, { instanceId: extensionId, timingLabel: 'pipeline' });
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function regionOf(block: unknown): OcrRegion | null {
  if (!isObject(block) || typeof block.text !== 'string' || !isObject(block.bounds)) return null;
  const b = block.bounds;
  if (!isNumber(b.x) || !isNumber(b.y) || !isNumber(b.width) || !isNumber(b.height)) return null;
  const region: OcrRegion = { text: block.text, bbox: { x: b.x, y: b.y, width: b.width, height: b.height } };
  if (isNumber(block.confidence)) region.confidence = block.confidence;
  return region;
}

/** A capability's answer as text and regions, or an extension error. */
export function normalizeExtensionRecognizeResult(result: unknown, extensionId: string): OcrRecognizeOutcome {
  if (typeof result === 'string') return { text: result };
  const normalized = normalizeCapabilityResult(result);
  if (normalized.kind === 'failure') throw extensionError(normalized.error.message, extensionId);
  if (normalized.kind === 'cancelled') throw extensionError(normalized.feedback?.message ?? 'OCR capability cancelled', extensionId);
  if (normalized.type === 'text' && typeof normalized.value === 'string') return { text: normalized.value };
  if (normalized.type === 'ocr-result' && isObject(normalized.value) && typeof normalized.value.text === 'string') {
    const blocks = Array.isArray(normalized.value.blocks) ? normalized.value.blocks : [];
    const regions = blocks.map(regionOf).filter((r): r is OcrRegion => r !== null);
    return regions.length > 0 ? { text: normalized.value.text, regions } : { text: normalized.value.text };
  }
  throw extensionError(`Extension ${extensionId} returned invalid recognize result (expected string or typed ocr-result)`, extensionId);
}

/** The languages a capability declares (their source sides), or "auto" alone. */
export function extensionLanguages(declared: Array<{ source: string }> | null | undefined): OcrLanguage[] {
  const codes = [...new Set((declared ?? []).map((l) => l.source).filter((c) => typeof c === 'string' && c !== ''))];
  if (codes.length === 0) return [{ code: 'auto', label: 'Auto' }];
  return codes.map((code) => ({ code, label: code === 'auto' ? 'Auto' : getLanguageLabel(code) }));
}

/** Bytes as text of one character per byte, which crosses into the sandbox far cheaper than a list of numbers. */
export const bytesToBinaryText = binaryTextOf;

const mb = (bytes: number) => (bytes / (1024 * 1024)).toFixed(1);

export interface ImageEncoder {
  /** The file's bytes; throws "Failed to read image at …" on a non-OK answer. */
  read(path: string): Promise<Uint8Array>;
  /** PNG of the decoded image, with its size. */
  toPng(bytes: Uint8Array): Promise<{ png: Uint8Array; width: number; height: number }>;
}

/** Reads local files through the page's local-file address and re-encodes them on an off-screen canvas. */
export function browserImageEncoder(assetUrl: (path: string) => string): ImageEncoder {
  return {
    async read(path) {
      const response = await fetch(assetUrl(path));
      if (!response.ok) throw new Error(`Failed to read image at ${path}: ${response.status}`);
      return new Uint8Array(await response.arrayBuffer());
    },
    async toPng(bytes) {
      const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: 'image/bmp' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d');
      if (!context) throw new Error('OffscreenCanvas 2d context unavailable');
      context.drawImage(bitmap, 0, 0);
      bitmap.close();
      const blob = await canvas.convertToBlob({ type: 'image/png' });
      return { png: new Uint8Array(await blob.arrayBuffer()), width: canvas.width, height: canvas.height };
    },
  };
}

export interface ExtensionOcrEntry {
  refKey: string;
  extensionId: string;
  capabilityId: string;
  displayName: string;
  icon: string | null;
  languages: Array<{ source: string }> | null;
  capabilityConfig: Record<string, unknown>;
}

export interface ExtensionRunDeps {
  encoder: ImageEncoder;
  /** Runs `capability.run` in the instance's sandbox; null when this window has no extension host. */
  runCapability: ((request: Record<string, unknown>, timeoutMs: number) => Promise<unknown>) | null;
  /** Asks main to recognise (for windows without the extension host). */
  reRecognizeInMain(args: Record<string, unknown>): Promise<{ text?: string; regions?: OcrRegion[] | null }>;
  windowLabel(): string;
  reportError(error: ExtensionError, refKey: string): void;
}

export function extensionOcrService(entry: ExtensionOcrEntry, deps: ExtensionRunDeps): OcrService {
  const languages = extensionLanguages(entry.languages);
  const key = entry.refKey;
  const runHere = async (imagePath: string, lang: string): Promise<OcrRecognizeOutcome> => {
    const runCapability = deps.runCapability!;
    try {
      let t = performance.now();
      const raw = await deps.encoder.read(imagePath);
      console.debug(`[ocr-extension] image loaded: ${mb(raw.length)}MB fetch=${Math.round(performance.now() - t)}ms (${key})`);
      t = performance.now();
      const { png, width, height } = await deps.encoder.toPng(raw);
      console.debug(
        `[ocr-extension] png compress: ${mb(raw.length)}MB → ${mb(png.length)}MB ${Math.round(performance.now() - t)}ms ${width}×${height} (${key})`,
      );
      t = performance.now();
      const result = await runCapability(
        {
          refKey: key,
          capabilityId: entry.capabilityId,
          capabilityInstance: entry.capabilityConfig,
          input: { type: 'image', image: bytesToBinaryText(png), mimeType: 'image/png', text: lang },
        },
        EXTENSION_CALL_TIMEOUT_MS,
      );
      console.debug(`[ocr-extension] vm.run done: ${Math.round(performance.now() - t)}ms (${key})`);
      return normalizeExtensionRecognizeResult(result, entry.extensionId);
    } catch (error) {
      const wrapped = wrapExtensionError(error, { instanceId: entry.extensionId, timingLabel: 'pipeline' });
      deps.reportError(wrapped, key);
      throw wrapped;
    }
  };
  return {
    id: key,
    source: 'extension',
    name: entry.displayName,
    icon: entry.icon,
    supportedLanguages: languages,
    defaultLanguage: languages[0]?.code ?? 'auto',
    enabled: true,
    run: async (imagePath, lang) => {
      if (deps.runCapability) return runHere(imagePath, lang);
      if (deps.windowLabel() === 'main') throw new Error(`Extension execution target not found for OCR service ${key}`);
      const reply = await deps.reRecognizeInMain({ serviceId: key, imagePath, lang, captureId: null });
      const text = typeof reply?.text === 'string' ? reply.text : '';
      return reply?.regions && reply.regions.length > 0 ? { text, regions: reply.regions } : { text };
    },
  };
}
