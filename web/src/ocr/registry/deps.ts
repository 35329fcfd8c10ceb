// What a registry needs of its window: the host, the settings and the
// extension services. Tests hand in their own.
import type { OcrService } from './registry';

export interface RegistryDeps {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  setting(key: string): unknown;
  /** The default set's members that are selected for an image, in order ("host:ocr:native" for the built-in engine). */
  defaultSetMembers(): string[];
  extensions: {
    /** The extension OCR services available now. */
    services(): OcrService[];
    /** Called on every change of the capability instances or their index. */
    subscribe(listener: () => void): () => void;
  };
}
