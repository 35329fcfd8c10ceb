import { describe, expect, it } from 'vitest';

import cases from '../../../../tests/fixtures/store_read_rule_cases.json';
import { assertDataKey, isReservedKey, readStoreKey } from './records';

interface ReadRuleCase {
  name: string;
  key: string;
  file: Record<string, unknown>;
  expected: { value?: unknown };
}

describe('read rule (cases shared with the host)', () => {
  it.each((cases as ReadRuleCase[]).map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const value = readStoreKey(c.file, c.key);
    if ('value' in c.expected) expect(value).toEqual(c.expected.value);
    else expect(value).toBeUndefined();
  });
});

describe('reserved keys', () => {
  it.each(['__version', '__updatedAt', '__schemaGeneration', '__revision', '__lastMutation', '__mutationCommit:x'])(
    'refuses %s as a data key',
    (key) => {
      expect(isReservedKey(key)).toBe(true);
      expect(() => assertDataKey(key)).toThrow(`Reserved store key cannot be used as data key: ${key}`);
    },
  );

  it('accepts ordinary and look-alike keys', () => {
    for (const key of ['app.language', '__other', '__mutationCommit', 'local.app.logLevel']) {
      expect(isReservedKey(key)).toBe(false);
    }
  });
});
