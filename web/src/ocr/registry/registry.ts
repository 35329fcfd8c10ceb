// The OCR services of this window: the host's built-in engine and the OCR
// capabilities of extension instances, their languages, the default one and
// the resolution of which service and language a recognition uses.
import { canonicalizeLangCode, getLanguageLabel } from '../../shell/settings/languages';
import { ocrConstants } from '../constants';
import type { OcrRecognizeOutcome } from '../types';
import type { RegistryDeps } from './deps';
import { nativeHostLang } from './languages';

export interface OcrLanguage {
  code: string;
  label: string;
}

export interface OcrService {
  id: string;
  source: 'native' | 'extension';
  name: string;
  icon: string | null;
  supportedLanguages: OcrLanguage[];
  defaultLanguage: string;
  enabled: boolean;
  run(imagePath: string, lang: string): Promise<OcrRecognizeOutcome>;
  /** Settings besides the language that change what `run` gives for the same image; a stored result counts only under the same ones. */
  readSettings?(): Record<string, unknown>;
}

export const NATIVE_OCR_NAME = 'Built-in Tesseract OCR';
const AUTO: OcrLanguage = { code: 'auto', label: 'Auto' };

/** The enabled service with the preferred id, else the first native one, else the first extension one. */
export function pickDefaultService(services: OcrService[], preferredId?: string | null): OcrService | null {
  const enabled = services.filter((s) => s.enabled);
  return (
    (preferredId ? enabled.find((s) => s.id === preferredId) : undefined) ??
    enabled.find((s) => s.source === 'native') ??
    enabled.find((s) => s.source === 'extension') ??
    null
  );
}

/** An error whose message is the host's error kind and which carries the host's fields. */
export class NativeOcrError extends Error {
  readonly details: Record<string, unknown>;
  constructor(details: Record<string, unknown>) {
    super(String(details.kind));
    this.name = 'NativeOcrError';
    this.details = details;
    Object.assign(this, details);
  }
}

function rethrowNative(rejection: unknown): never {
  if (rejection && typeof rejection === 'object' && typeof (rejection as { kind?: unknown }).kind === 'string') {
    const details = { ...(rejection as Record<string, unknown>) };
    if (typeof details.lang === 'string') details.lang = canonicalizeLangCode(details.lang);
    throw new NativeOcrError(details);
  }
  if (rejection instanceof Error) throw rejection;
  throw new Error(typeof rejection === 'string' ? rejection : JSON.stringify(rejection));
}

export class RecognizeRegistry {
  private services = new Map<string, OcrService>();
  private listeners = new Set<() => void>();
  private version = 0;
  private nativeLanguages: OcrLanguage[] = [AUTO];
  private languagesRequest: Promise<void> | null = null;
  private unsubscribe: (() => void) | null = null;
  private initialized = false;
  private initWaiters: Array<() => void> = [];

  constructor(private readonly deps: RegistryDeps) {}

  init(): void {
    this.services.set(ocrConstants.NATIVE_WINDOWS_OCR_ID, this.nativeService());
    this.syncExtensionServices();
    this.unsubscribe?.();
    this.unsubscribe = this.deps.extensions.subscribe(() => {
      this.syncExtensionServices();
      this.notify();
    });
    this.initialized = true;
    for (const wake of this.initWaiters.splice(0)) wake();
    this.notify();
    void this.ensureNativeLanguagesLoaded();
  }

  /**
   * Resolves once the start-up has filled the registry: a capture finished
   * right after the program started would otherwise find no service. Gives up
   * waiting after `timeoutMs` (a start-up that never fills it).
   */
  whenInitialized(timeoutMs = 10_000): Promise<void> {
    if (this.initialized) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, timeoutMs);
      this.initWaiters.push(() => {
        clearTimeout(timer);
        resolve();
      });
    });
  }

  ensureNativeLanguagesLoaded(): Promise<void> {
    if (!this.languagesRequest) {
      this.languagesRequest = this.loadNativeLanguages().then(() => {
        const native = this.services.get(ocrConstants.NATIVE_WINDOWS_OCR_ID);
        if (native) native.supportedLanguages = this.nativeLanguages;
        this.notify();
      });
    }
    return this.languagesRequest;
  }

  private async loadNativeLanguages(): Promise<void> {
    try {
      const entries = (await this.deps.invoke('native_ocr_supported_languages')) as Array<{ code: string; label?: string }>;
      const seen = new Set<string>();
      const list: OcrLanguage[] = [];
      for (const entry of entries ?? []) {
        const code = entry.code === 'auto' ? 'auto' : canonicalizeLangCode(entry.code);
        const label = code === 'auto' ? (entry.label ?? 'Auto') : getLanguageLabel(code);
        if (seen.has(label)) continue;
        seen.add(label);
        list.push({ code, label });
      }
      this.nativeLanguages = list.length > 0 ? list : [AUTO];
    } catch (error) {
      console.warn('[ocr] failed to load native OCR supported languages:', error);
      this.nativeLanguages = [AUTO];
    }
  }

  private nativeService(): OcrService {
    return {
      id: ocrConstants.NATIVE_WINDOWS_OCR_ID,
      source: 'native',
      name: NATIVE_OCR_NAME,
      icon: null,
      supportedLanguages: this.nativeLanguages,
      defaultLanguage: 'auto',
      enabled: true,
      readSettings: () => ({
        cjkLatinSpace: this.deps.setting('ocr.cjkLatinSpace') !== false,
        useNativeTextJoin: this.deps.setting('ocr.nativeTextJoinFallback') === true,
      }),
      run: async (imagePath, lang) => {
        let reply: { text?: string; regions?: OcrRecognizeOutcome['regions'] };
        try {
          reply = (await this.deps.invoke('native_ocr', {
            imagePath,
            lang: nativeHostLang(lang),
            cjkLatinSpace: this.deps.setting('ocr.cjkLatinSpace') !== false,
            useNativeTextJoin: this.deps.setting('ocr.nativeTextJoinFallback') === true,
          })) as typeof reply;
        } catch (rejection) {
          rethrowNative(rejection);
        }
        const text = typeof reply?.text === 'string' ? reply.text : '';
        return reply?.regions && reply.regions.length > 0 ? { text, regions: reply.regions } : { text };
      },
    };
  }

  /** Registers a service for every ready OCR capability and drops the ones that are gone. */
  syncExtensionServices(): void {
    const wanted = new Set<string>();
    for (const service of this.deps.extensions.services()) {
      wanted.add(service.id);
      this.services.set(service.id, service);
    }
    for (const [id, service] of this.services) if (service.source === 'extension' && !wanted.has(id)) this.services.delete(id);
  }

  list(): OcrService[] {
    const all = [...this.services.values()];
    return [...all.filter((s) => s.source === 'native'), ...all.filter((s) => s.source !== 'native')];
  }

  getById(id: string | null | undefined): OcrService | undefined {
    return id ? this.services.get(id) : undefined;
  }

  getDefault(preferredId?: string | null): OcrService | null {
    if (preferredId) return pickDefaultService(this.list(), preferredId);
    for (const member of this.deps.defaultSetMembers()) {
      const id = member === ocrConstants.NATIVE_HOST_PROVIDER_ID ? ocrConstants.NATIVE_WINDOWS_OCR_ID : member;
      const service = this.services.get(id);
      if (service?.enabled) return service;
    }
    return null;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  getVersion(): number {
    return this.version;
  }

  notify(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        console.error('[ocr] recognize-registry listener error:', error);
      }
    }
  }

  dispose(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.services.clear();
    this.listeners.clear();
    this.languagesRequest = null;
    this.nativeLanguages = [AUTO];
    this.version = 0;
  }
}

export interface ResolveOptions {
  overrideServiceId?: string | null;
  overrideLang?: string | null;
  globalLang?: string | null;
  globalServiceId?: string | null;
  getById(id: string): OcrService | undefined;
  getDefault(preferredId?: string | null): OcrService | null;
}

export function resolveServiceAndLang(o: ResolveOptions): { service: OcrService | null; lang: string; warnings: string[] } {
  const warnings: string[] = [];
  let service: OcrService | null = null;
  if (o.overrideServiceId) {
    service = o.getById(o.overrideServiceId) ?? null;
    if (!service) {
      warnings.push(`OCR service "${o.overrideServiceId}" not found, falling back`);
      service = o.getDefault(o.globalServiceId);
    }
  } else service = o.getDefault(o.globalServiceId);
  if (!service) return { service: null, lang: '', warnings };
  const supports = (code: string | null | undefined) => !!code && service!.supportedLanguages.some((l) => l.code === code);
  if (o.overrideLang && supports(o.overrideLang)) return { service, lang: o.overrideLang, warnings };
  if (supports(o.globalLang)) {
    if (o.overrideLang) warnings.push(`OCR lang "${o.overrideLang}" not supported, using global "${o.globalLang}"`);
    return { service, lang: o.globalLang!, warnings };
  }
  if (o.overrideLang) warnings.push(`OCR lang "${o.overrideLang}" not supported, using service default "${service.defaultLanguage}"`);
  return { service, lang: service.defaultLanguage, warnings };
}
