import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { changeAppUiLanguage, i18n, initI18n } from '../shell/i18n';
import { groupDisplayLabel, type LayoutGroup } from './layout';

const translate = (key: string, fallback: string) => i18n.t(key, { defaultValue: fallback });
const group = (groupRole: LayoutGroup['groupRole'], label: string) => ({ groupRole, label });

beforeAll(async () => {
  await initI18n('en');
  await changeAppUiLanguage('zh-Hans');
});
afterAll(() => changeAppUiLanguage('en'));

describe('capsule group labels', () => {
  it.each([
    ['a default group under its English name', group('default-translation', 'Translate'), '翻译'],
    ['a default group without a label', group('default-search', ''), '搜索'],
    ['the overflow group', group('default-more', 'More'), '更多'],
    ['a custom group still named "Group"', group('custom', 'Group'), '分组'],
    ['a default group the user renamed', group('default-system', 'Keys'), 'Keys'],
    ['a custom group the user named', group('custom', 'Translate'), 'Translate'],
  ])('%s', (_what, value, shown) => {
    expect(groupDisplayLabel(value, translate)).toBe(shown);
  });
});
