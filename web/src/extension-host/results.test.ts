import { describe, expect, it } from 'vitest';

import { languageDetectionOf, normalizeCapabilityResult, UNRECOGNISED_RESULT } from './results';

describe('normalizeCapabilityResult', () => {
  it.each([
    ['a plain string', 'hola', { kind: 'value', type: 'text', value: 'hola' }],
    ['a typed value', { kind: 'value', type: 'dictionary', value: { w: 1 }, metadata: { src: 'x' } }, { kind: 'value', type: 'dictionary', value: { w: 1 }, metadata: { src: 'x' } }],
    ['a bare {type, value}', { type: 'text', value: 'a' }, { kind: 'value', type: 'text', value: 'a' }],
    ['a success envelope', { kind: 'success', value: { kind: 'value', type: 'text', value: 'ok' } }, { kind: 'value', type: 'text', value: 'ok' }],
    ['an output value', { valueRole: 'output', valueType: 'audio', value: 'u' }, { kind: 'value', type: 'audio', value: 'u' }],
    ['a failure', { kind: 'failure', error: { message: 'quota' } }, { kind: 'failure', error: { message: 'quota' } }],
    ['a failure without message', { kind: 'failure' }, { kind: 'failure', error: { message: 'Capability failed' } }],
    ['a cancellation with feedback', { kind: 'cancelled', feedback: { message: 'stopped' } }, { kind: 'cancelled', feedback: { message: 'stopped' } }],
    ['a cancellation', { kind: 'cancelled' }, { kind: 'cancelled' }],
    ['null', null, { kind: 'failure', error: { message: UNRECOGNISED_RESULT } }],
    ['an object without value', { foo: 1 }, { kind: 'failure', error: { message: UNRECOGNISED_RESULT } }],
  ])('%s', (_label, raw, expected) => {
    expect(normalizeCapabilityResult(raw)).toEqual(expected);
  });

  it('reads language detections with clamped confidence', () => {
    expect(languageDetectionOf(normalizeCapabilityResult({ type: 'language-detection', value: { language: 'es', confidence: 3 } }))).toEqual({ language: 'es', confidence: 1 });
    expect(languageDetectionOf(normalizeCapabilityResult('fr'))).toEqual({ language: 'fr', confidence: 1 });
    expect(languageDetectionOf(normalizeCapabilityResult({ kind: 'failure' }))).toBeNull();
  });
});
