import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { commandBus } from '../../command-bus';
import { initI18n } from '../../shell/i18n';
import { installMockHost } from '../../shell/testing/mock-transport';
import type { CatalogEntry } from '../types';
import { entityLinkCommand, openEntityLink } from './EntityLink';
import { ExecutablePool } from './ExecutablePool';
import { buildExecutablePoolGroups, filterPoolGroups, poolDomainOf } from './pool-groups';

beforeAll(() => initI18n('en'));

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const app = (id: string, label: string): CatalogEntry => ({ id, label, icon: undefined, source: { sourceType: 'app' } }) as unknown as CatalogEntry;
const capability = (id: string, source: Partial<CatalogEntry['source']>): CatalogEntry =>
  ({ id, label: id, icon: 'Globe', source: { sourceType: 'extension-capability', ...source } }) as unknown as CatalogEntry;

describe('pool groups', () => {
  it.each([
    ['app:translation/selection-translate', 'translation'],
    ['app:cursor-word/lookup', 'cursor-word'],
    ['app:keyboard/select-all', 'core'],
    ['app:workflow/cursor-translate-word', 'workflow'],
    ['user:workflow/wf-0011aabb', 'workflow'],
    ['something-else', 'core'],
  ])('%s goes to %s', (id, domain) => {
    expect(poolDomainOf(id)).toBe(domain);
  });

  it('orders domains, then extension groups by first item; skips used and refused entries; labels capabilities', () => {
    const entries = [
      capability('cap-b', { instanceId: 'inst-b', instanceName: 'Bing', capabilityDisplayName: 'Translate', qualifiedCapabilityDisplayName: 'Bing · Translate' }),
      app('app:core/copy', 'Copy'),
      app('app:translation/selection-translate', 'Translate selection'),
      capability('cap-a', { instanceId: 'inst-a', serviceDisplayName: 'DeepL', qualifiedCapabilityDisplayName: 'DeepL', capabilityDisplayName: 'Translate' }),
      app('app:core/cut', 'Cut'),
      app('app:ocr/region', 'Region'),
      capability('cap-c', { extensionId: 'extension:official/x' }),
    ];
    const groups = buildExecutablePoolGroups((e) => e.id !== 'app:ocr/region', entries, new Set(['app:core/cut']));
    expect(groups.map((g) => [g.key, g.title, g.items.map((i) => i.label)])).toEqual([
      ['domain:translation', 'Translation', ['Translate selection']],
      ['domain:core', 'Utility', ['Copy']],
      ['extension:inst-b', 'Bing', ['Translate']],
      ['extension:inst-a', 'extension', ['DeepL']],
      ['extension:extension:official/x', 'extension:official/x', ['cap-c']],
    ]);
    expect(groups[1].items[0].icon).toBe('CircleHelp');
  });

  it('never offers a missing entry, whatever the slot accepts', () => {
    const missing = { ...app('app:gone/thing', 'Removed capability'), category: 'missing', status: 'missing' } as CatalogEntry;
    const groups = buildExecutablePoolGroups(() => true, [missing, app('app:core/copy', 'Copy')], new Set());
    expect(groups.flatMap((g) => g.items.map((i) => i.id))).toEqual(['app:core/copy']);
  });

  it('titles the domain groups in the interface language', async () => {
    const { changeAppUiLanguage, i18n } = await import('../../shell/i18n');
    await changeAppUiLanguage('ja');
    try {
      const entries = ['app:translation/a', 'app:cursor-word/b', 'app:core/c', 'app:text/d', 'user:workflow/e'].map((id) => app(id, id));
      const groups = buildExecutablePoolGroups(() => true, entries, new Set(), (key, fallback) => i18n.t(key, { defaultValue: fallback }));
      expect(groups.map((g) => g.title)).toEqual(['翻訳', 'カーソル単語の取得', 'ユーティリティ', 'テキスト', 'ワークフロー']);
    } finally {
      await changeAppUiLanguage('en');
    }
  });

  it('a query in a group title keeps the whole group; elsewhere only matching items', () => {
    const groups = buildExecutablePoolGroups(() => true, [app('app:translation/a', 'Alpha'), app('app:translation/b', 'Beta'), app('app:core/trace', 'Trace'), app('app:core/copy', 'Copy')], new Set());
    expect(filterPoolGroups(groups, ' TRA ').map((g) => [g.title, g.items.map((i) => i.label)])).toEqual([
      ['Translation', ['Alpha', 'Beta']],
      ['Utility', ['Trace']],
    ]);
  });
});

describe('executable pool', () => {
  it('searches, says when nothing matches, and adds on click', () => {
    const onAdd = vi.fn();
    const groups = buildExecutablePoolGroups(() => true, [app('app:core/copy', 'Copy')], new Set());
    render(<ExecutablePool groups={groups} onAdd={onAdd} emptyText="All buttons added" addLabel="Add" />);
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect(onAdd).toHaveBeenCalledWith('app:core/copy');
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'zzz' } });
    expect(screen.getByText('No matching Actions')).toBeTruthy();
    cleanup();
    render(<ExecutablePool groups={[]} onAdd={onAdd} emptyText="All buttons added" addLabel="Add" />);
    expect(screen.getByText('All buttons added')).toBeTruthy();
    expect(screen.queryByRole('searchbox')).toBeNull();
  });
});

describe('entity links', () => {
  it.each([
    [{ type: 'service', instanceId: 'i' }, ['window.openExtensionSettings', { instanceId: 'i' }]],
    [{ type: 'capability', instanceId: 'i', capabilityInstanceRefKey: 'r' }, ['window.openExtensionSettings', { instanceId: 'i', highlightCapabilityRef: 'r' }]],
    [{ type: 'workflow', workflowId: 'w' }, ['window.openWorkflowSettings', { workflowId: 'w' }]],
    [{ type: 'extension', extensionId: 'e' }, ['window.openExtensionDetails', { extensionId: 'e' }]],
  ] as const)('%o', (target, expected) => {
    expect(entityLinkCommand(target)).toEqual(expected);
  });

  it('opens the target, then shows the main window', async () => {
    const host = installMockHost('capsule', { show_main_window: () => null });
    const execute = vi.spyOn(commandBus, 'execute').mockResolvedValue(undefined as never);
    await openEntityLink({ type: 'workflow', workflowId: 'w' });
    expect(execute).toHaveBeenCalledWith('window.openWorkflowSettings', { workflowId: 'w' });
    expect(host.callsOf('show_main_window')).toHaveLength(1);
  });
});
