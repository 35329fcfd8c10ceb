// Translation panel and engine, history and library commands.
import { getDb } from '../../database';
import { invoke } from '../../host';
import { bumpHistoryVersion, bumpLibraryVersion } from '../../shell/main-window/navigation-store';
import { commandBus } from '../command-bus';
import type { CommandGroup } from '../types';
import { asObject, defineGroup, diagnostic, offered, viaService, waitForTranslationBus } from './helpers';
import { callService } from './services';

const fromMain = { allowedCrossWindowSenders: ['main'] };
const fromTranslation = { allowedCrossWindowSenders: ['translation'] };
const fromPanels = { allowedCrossWindowSenders: ['capsule', 'translation', 'ocr'] };
const fromNoWindow = { allowedCrossWindowSenders: [] as string[] };

/** Shows the panel, waits for its bus, checks the user can see it, then runs the apply command there. */
function handOff(id: string, apply: string, args: unknown): Promise<unknown> {
  return callService(id, 'translationPanel', 'showThenApply', apply, args);
}

export function translateGroup(): CommandGroup {
  const p = (name: string) => `translate.${name}`;
  return defineGroup('translate', {
    'panel.getState': viaService(p('panel.getState'), 'translationPanel', 'getState', 'translation', {
      sensitive: true,
      ...fromMain,
      localCommand: offered('translation', 'query', ['translation', 'state'], 'translation', 'read', 'sensitive'),
    }),
    'panel.show': {
      scope: 'main',
      meta: { sideEffect: 'write', ...fromNoWindow },
      handler: () => callService(p('panel.show'), 'navigation', 'showWindow', 'translation'),
    },
    'panel.hide': {
      scope: 'main',
      meta: { sideEffect: 'write', ...fromNoWindow },
      handler: () => invoke('hide_window', { label: 'translation' }),
    },
    'panel.debug': viaService(p('panel.debug'), 'translationPanel', 'debugState', 'translation', { ...fromMain }),
    'panel.translateText': {
      scope: 'main',
      meta: {
        sensitive: true,
        ...fromPanels,
        example: { text: 'hello', sourceLang: null, targetLang: 'zh' },
        localCommand: offered('translation', 'mutation', ['translation', 'translate'], 'main', 'external', 'sensitive'),
      },
      handler: (args) => handOff(p('panel.translateText'), 'translate.panel.applyTranslateText', args),
    },
    'panel.applyTranslateText': viaService(p('panel.applyTranslateText'), 'translationPanel', 'requestTranslate', 'translation', {
      internal: true,
      ...fromMain,
    }),
    'panel.showStaticResultSession': {
      scope: 'main',
      meta: { internal: true, sideEffect: 'write', ...fromPanels },
      handler: (args) => handOff(p('panel.showStaticResultSession'), 'translate.panel.applyStaticResultSession', args),
    },
    'panel.applyStaticResultSession': viaService(
      p('panel.applyStaticResultSession'),
      'translationPanel',
      'showStaticResultSession',
      'translation',
      { internal: true, ...fromMain },
    ),
    'panel.showMiniLiveSession': {
      scope: 'main',
      meta: { internal: true, sideEffect: 'write', ...fromPanels },
      handler: (args) => callService(p('panel.showMiniLiveSession'), 'translationPanel', 'showMiniLiveSessionThenApply', args),
    },
    'panel.applyMiniLiveSession': viaService(p('panel.applyMiniLiveSession'), 'translationPanel', 'showLiveMiniSession', 'translation', {
      internal: true,
      ...fromMain,
    }),
    'panel.lookupWord': {
      scope: 'main',
      meta: { sideEffect: 'write', ...fromPanels },
      handler: (args) => handOff(p('panel.lookupWord'), 'translate.panel.applyLookupWord', args),
    },
    'panel.applyLookupWord': viaService(p('panel.applyLookupWord'), 'translationPanel', 'activateWordLookup', 'translation', {
      internal: true,
      ...fromMain,
    }),
    'engine.translateText': viaService(p('engine.translateText'), 'translationEngine', 'translateText', 'main', {
      sensitive: true,
      ...fromPanels,
    }),
    'engine.cancel': viaService(p('engine.cancel'), 'translationEngine', 'cancel', 'main', { ...fromPanels }),
    'engine.getStreamSnapshot': viaService(p('engine.getStreamSnapshot'), 'translationEngine', 'getStreamSnapshot', 'main', {
      ...fromPanels,
    }),
    'engine.translateProviderRef': viaService(p('engine.translateProviderRef'), 'translationEngine', 'translateProviderRef', 'main', {
      sensitive: true,
      ...fromPanels,
    }),
    'engine.lookupWords': viaService(p('engine.lookupWords'), 'translationEngine', 'lookupWords', 'main', {
      sensitive: true,
      ...fromPanels,
    }),
    'panel.submit': viaService(p('panel.submit'), 'translationPanel', 'submit', 'translation', { ...fromMain }),
  });
}

const AGGREGATE_QUERIES = [
  'getAggregatedTimeline',
  'getAggregatedEntry',
  'getAggregatedTimeFlow',
  'getDateSummary',
  'getTodayCount',
  'getDistinctLangs',
] as const;

export function historyGroup(): CommandGroup {
  const p = (name: string) => `history.${name}`;
  const records: CommandGroup = {
    getRecent: {
      scope: 'main',
      meta: {
        sensitive: true,
        example: { limit: 5 },
        localCommand: offered('history', 'query', ['history', 'debug'], 'main', 'read', 'sensitive', diagnostic),
      },
      handler: async (args) => {
        const limit = Number(asObject(args).limit ?? 5);
        const page = (await callService(p('getRecent'), 'history', 'getTranslationTimeFlow', 1, limit, {})) as { items?: unknown[] };
        return page?.items ?? [];
      },
    },
  };
  records.search = viaService(p('search'), 'history', 'search', 'main', { sensitive: true, ...fromPanels });
  records.getEntry = {
    scope: 'main',
    meta: {
      sensitive: true,
      example: { id: 'translation-id' },
      localCommand: offered('history', 'query', ['history', 'debug'], 'main', 'read', 'sensitive', diagnostic),
    },
    handler: (args) => callService(p('getEntry'), 'history', 'getTranslationSummaryById', asObject(args).id),
  };
  for (const name of AGGREGATE_QUERIES) records[name] = viaService(p(name), 'history', name, 'main', { sensitive: true, ...fromPanels });
  records.deleteTranslationGroup = viaService(p('deleteTranslationGroup'), 'history', 'deleteTranslationGroup', 'main', {
    sideEffect: 'destructive',
    ...fromPanels,
  });
  records.clearSourceHistory = viaService(p('clearSourceHistory'), 'history', 'clearSourceHistory', 'main', {
    sideEffect: 'destructive',
    ...fromPanels,
  });
  records.getSourceHistoryPage = viaService(p('getSourceHistoryPage'), 'history', 'getSourceHistoryPage', 'main', { sensitive: true, ...fromPanels });
  records.deleteSourceHistory = viaService(p('deleteSourceHistory'), 'history', 'deleteSourceHistory', 'main', {
    sideEffect: 'destructive',
    ...fromPanels,
  });
  for (const name of ['getDistinctTargetLangs', 'getSourceHistoryDetail'] as const) {
    records[name] = viaService(p(name), 'history', name, 'main', { sensitive: true, ...fromPanels });
  }
  records.deleteSingleTranslation = viaService(p('deleteSingleTranslation'), 'history', 'deleteSingleTranslation', 'main', {
    sideEffect: 'destructive',
    ...fromPanels,
  });
  records.getStatistics = viaService(p('getStatistics'), 'history', 'getStatistics', 'main', { sensitive: true, ...fromPanels });
  for (const name of ['notifyAdded', 'notifyDeleted', 'notifyCleared'] as const) {
    records[name] = {
      scope: 'broadcast',
      meta: { internal: true },
      handler: async () => {
        bumpHistoryVersion();
        return null;
      },
    };
  }
  records.restore = {
    scope: 'main',
    meta: {
      sensitive: true,
      ...fromPanels,
      example: { id: 'translation-id' },
      localCommand: offered('history', 'mutation', ['history', 'restore'], 'main', 'write', 'sensitive'),
    },
    handler: async (args) => {
      const summary = await callService(p('restore'), 'history', 'getTranslationSummaryById', asObject(args).id);
      if (!summary) return null;
      await callService(p('restore'), 'navigation', 'showWindow', 'translation');
      await waitForTranslationBus();
      return commandBus.execute('history.applyRestoredEntry', summary);
    },
  };
  records.applyRestoredEntry = viaService(p('applyRestoredEntry'), 'translationPanel', 'applyRestoredEntry', 'translation', {
    internal: true,
    ...fromMain,
  });
  return defineGroup('history', records);
}

export function libraryGroup(): CommandGroup {
  const p = (name: string) => `library.${name}`;
  const entries = (name: string, sideEffect?: 'write' | 'destructive') =>
    viaService(p(name), 'library', name, 'main', { sensitive: true, ...(sideEffect ? { sideEffect } : {}), ...fromPanels });
  return defineGroup('library', {
    notifyChanged: {
      scope: 'broadcast',
      meta: { internal: true },
      handler: async () => {
        bumpLibraryVersion();
        return null;
      },
    },
    openInMain: {
      scope: 'main',
      meta: { internal: true, ...fromPanels },
      handler: (args) => callService(p('openInMain'), 'navigation', 'openLibrary', args),
    },
    isStarred: entries('isStarred'),
    getEntryByText: entries('getEntryByText'),
    upsertEntry: entries('upsertEntry', 'write'),
    deleteEntry: entries('deleteEntry', 'destructive'),
    listEntries: entries('listEntries'),
    batchDeleteEntries: entries('batchDeleteEntries', 'destructive'),
    debugListEntries: viaService(p('debugListEntries'), 'library', 'listEntries', 'main', { sensitive: true, tags: ['library', 'debug'] }),
    debugGetEntry: viaService(p('debugGetEntry'), 'library', 'getEntry', 'main', { sensitive: true }),
    debugGetEntryByText: viaService(p('debugGetEntryByText'), 'library', 'getEntryByText', 'main', { sensitive: true }),
    debugClear: {
      scope: 'main',
      meta: { sideEffect: 'destructive', sensitive: true },
      handler: async () => {
        const db = getDb();
        const rows = await db.select<{ count: number }>('SELECT COUNT(*) AS count FROM library_entries');
        await db.execute('DELETE FROM library_entries');
        return { deleted: Number(rows[0]?.count ?? 0) };
      },
    },
  });
}
