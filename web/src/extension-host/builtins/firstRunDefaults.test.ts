import { describe, expect, it } from 'vitest';

import type { SeededCapability } from '../firstRun';
import { isMainlandChina, seededCapsuleLayout } from './firstRunDefaults';

function seeded(name: string, capabilityId: string, templateId = 'default'): SeededCapability {
  const instanceId = `extension:official/velnor.${name}#default`;
  return { instanceId, capabilityInstanceId: 'c', capabilityInstanceRefKey: `${name}/${capabilityId}/${templateId}`, capabilityId, templateId, enabled: true, values: {} };
}

describe('seeded defaults', () => {
  it.each([
    ['zh-CN', true],
    ['zh-Hans-CN', true],
    ['zh-Hant-CN', false],
    ['zh-TW', false],
    ['zh', false],
    ['en-US', false],
    ['not a tag!', false],
    [undefined, false],
  ])('%s is mainland China: %s', (tag, expected) => {
    expect(isMainlandChina(tag)).toBe(expected);
  });

  it('takes the regional search sites in order and leaves out what was not set up', () => {
    const capabilities = ['douyin', 'google', 'baidu', 'bilibili', 'youtube'].map((t) => seeded('web-search', 'search', t));
    const layout = seededCapsuleLayout([...capabilities, seeded('youdao-dictionary', 'lookup')], 'zh-CN');
    expect(layout.map((i) => i.executableId ?? i.id)).toEqual([
      'app:translation/selection-translate',
      'youdao-dictionary/lookup/default',
      'app:core/open-in-browser',
      'default-search',
      'default-system',
    ]);
    expect(layout[3].children!.map((c) => c.executableId)).toEqual(['web-search/search/google', 'web-search/search/baidu', 'web-search/search/douyin', 'web-search/search/bilibili']);
    expect(layout[4].children!.map((c) => c.executableId)).toEqual(['app:core/copy', 'app:core/cut', 'app:core/paste', 'app:keyboard/select-all']);
  });
});
