// Strings across the boundary of the QuickJS module in one bulk copy. The
// library copies a string in with a UTF-8 encoder written in JavaScript, one
// character at a time (about 5 ns a character), and finds the end of one
// coming out byte by byte. TextEncoder.encodeInto writes straight into the
// module's memory at a tenth of that cost. It needs fields the library keeps
// for itself (its module, its C functions, the context pointer); where they
// are not there, its own public calls do the same work, only slower.
import type { QuickJSContext, QuickJSHandle } from 'quickjs-emscripten-core';

/** The parts of a library context that a bulk copy goes through. */
interface ContextInternals {
  module: { _malloc(size: number): number; _free(pointer: number): void; HEAPU8: Uint8Array };
  ffi: {
    QTS_NewString(context: number, pointer: number): number;
    QTS_GetString(context: number, value: number): number;
    QTS_FreeCString(context: number, pointer: number): void;
  };
  ctx: { value: number };
  memory: { heapValueHandle(pointer: number): QuickJSHandle };
}

// Below this the library's own copy costs no more than the extra calls.
const BULK_FROM_LENGTH = 64;

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const internalsOf = new WeakMap<QuickJSContext, ContextInternals | null>();

function reach(vm: QuickJSContext): ContextInternals | null {
  const found = vm as unknown as Partial<ContextInternals>;
  const { module, ffi, ctx, memory } = found;
  const usable =
    typeof module?._malloc === 'function' &&
    typeof module._free === 'function' &&
    module.HEAPU8 instanceof Uint8Array &&
    typeof ffi?.QTS_NewString === 'function' &&
    typeof ffi.QTS_GetString === 'function' &&
    typeof ffi.QTS_FreeCString === 'function' &&
    typeof ctx?.value === 'number' &&
    typeof memory?.heapValueHandle === 'function';
  return usable ? (found as ContextInternals) : null;
}

function internals(vm: QuickJSContext): ContextInternals | null {
  let found = internalsOf.get(vm);
  if (found === undefined) internalsOf.set(vm, (found = reach(vm)));
  return found;
}

/** True when strings cross in bulk for `vm`; false when they go through the library's own copy. */
export function bulkStringsReachable(vm: QuickJSContext): boolean {
  return internals(vm) !== null;
}

/**
 * A guest string of `text`. For text without U+0000 and without lone
 * surrogates, as JSON.stringify makes it: the module's C string reading would
 * end at the first and TextEncoder replaces the second.
 */
export function newWellFormedString(vm: QuickJSContext, text: string): QuickJSHandle {
  const inner = text.length < BULK_FROM_LENGTH ? null : internals(vm);
  if (!inner) return vm.newString(text);
  const { module } = inner;
  // One byte a character first (JSON text is mostly ASCII); the exact size when that falls short.
  let pointer = module._malloc(text.length + 1);
  if (!pointer) return vm.newString(text);
  // Read after the allocation: a growing memory replaces the view.
  let written = encoder.encodeInto(text, module.HEAPU8.subarray(pointer, pointer + text.length));
  if (written.read !== text.length) {
    module._free(pointer);
    const bytes = encoder.encode(text);
    pointer = module._malloc(bytes.length + 1);
    if (!pointer) return vm.newString(text);
    module.HEAPU8.set(bytes, pointer);
    written = { read: text.length, written: bytes.length };
  }
  try {
    module.HEAPU8[pointer + written.written] = 0;
    return inner.memory.heapValueHandle(inner.ffi.QTS_NewString(inner.ctx.value, pointer));
  } finally {
    module._free(pointer);
  }
}

/** The text of a guest string, its end found by the engine rather than byte by byte. */
export function stringOf(vm: QuickJSContext, handle: QuickJSHandle): string {
  const inner = internals(vm);
  if (!inner) return vm.getString(handle);
  const pointer = inner.ffi.QTS_GetString(inner.ctx.value, handle.value as number);
  if (!pointer) return '';
  try {
    const heap = inner.module.HEAPU8;
    const end = heap.indexOf(0, pointer);
    return decoder.decode(heap.subarray(pointer, end < 0 ? heap.length : end));
  } finally {
    inner.ffi.QTS_FreeCString(inner.ctx.value, pointer);
  }
}
