// @vitest-environment node
import releaseSyncVariant from '@jitl/quickjs-wasmfile-release-sync';
import { newQuickJSWASMModuleFromVariant, type QuickJSContext } from 'quickjs-emscripten-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { bulkStringsReachable, newWellFormedString, stringOf } from './heapStrings';

let vm: QuickJSContext;
beforeAll(async () => {
  const module = await newQuickJSWASMModuleFromVariant(releaseSyncVariant);
  vm = module.newContext();
});
afterAll(() => vm.dispose());

const long = (unit: string) => unit.repeat(Math.ceil(200 / unit.length));
const CASES: Array<[string, string]> = [
  ['empty', ''],
  ['short ASCII (the library copies it)', '{"a":1}'],
  ['long ASCII', JSON.stringify({ content: long('w1 ') })],
  ['two-byte characters', JSON.stringify({ content: long('café ñandú ') })],
  ['three-byte characters', JSON.stringify({ content: long('翻訳する ') })],
  ['characters beyond the BMP', JSON.stringify({ content: long('😀 𝄞 ') })],
  ['ASCII then non-ASCII near the end', JSON.stringify({ content: long('x') + 'ü€😀' })],
];

describe('strings across the module boundary in bulk', () => {
  it("reaches the library's heap (a library update that moves it fails here, not silently)", () => {
    expect(bulkStringsReachable(vm)).toBe(true);
  });

  it.each(CASES)('keeps %s unchanged both ways', (_, text) => {
    const handle = newWellFormedString(vm, text);
    try {
      // The guest sees the same characters, and they come back out the same.
      expect(vm.getString(handle)).toBe(text);
      expect(stringOf(vm, handle)).toBe(text);
      const length = vm.getProp(handle, 'length').consume((h) => vm.getNumber(h));
      expect(length).toBe(text.length);
    } finally {
      handle.dispose();
    }
  });

  it('reads a guest-made string with non-ASCII text as the library does', () => {
    const made = vm.unwrapResult(vm.evalCode(`JSON.stringify({ t: '${long('añ翻😀')}' })`));
    try {
      expect(stringOf(vm, made)).toBe(vm.getString(made));
    } finally {
      made.dispose();
    }
  });

  it("falls back to the library's own copy on a context without those fields", () => {
    const plain = { newString: (text: string) => vm.newString(text), getString: (h: Parameters<typeof vm.getString>[0]) => vm.getString(h) };
    const stranger = plain as unknown as QuickJSContext;
    expect(bulkStringsReachable(stranger)).toBe(false);
    const text = JSON.stringify({ content: long('fallback ') });
    const handle = newWellFormedString(stranger, text);
    try {
      expect(stringOf(stranger, handle)).toBe(text);
    } finally {
      handle.dispose();
    }
  });
});
