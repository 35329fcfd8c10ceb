// Translation panel and engine, history and library commands.
import { getDb } from '../../database';
import { invoke } from '../../host';
import { bumpHistoryVersion, bumpLibraryVersion } from '../../shell/main-window/navigation-store';
import { commandBus } from '../command-bus';
import type { CommandGroup, CommandMeta, CommandRecord } from '../types';
import { asObject, defineGroup, diagnostic, offered, viaService, waitForTranslationBus } from './helpers';
import { callService } from './services';

const fromMain = { allowedCrossWindowSenders: ['main'] };
const fromTranslation = { allowedCrossWindowSenders: ['translation'] };
const fromPanels = { allowedCrossWindowSenders: ['capsule', 'translation', 'ocr'] };
const fromPanelViews = { allowedCrossWindowSenders: ['capsule', 'translation'] };
const fromMainAndTranslation = { allowedCrossWindowSenders: ['main', 'translation'] };
/** No other window may run it. */
const sameWindowOnly = { allowedCrossWindowSenders: [] as string[] };

const PANEL_NOT_OPEN = 'The translation panel did not stay open to take the text: it was hidden again, or shown without the focus and not pinned';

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
      meta: { internal: true, sideEffect: 'write', ...sameWindowOnly },
      handler: () => callService(p('panel.show'), 'navigation', 'showWindow', 'translation'),
    },
    'panel.hide': {
      scope: 'main',
      meta: { internal: true, sideEffect: 'write', ...sameWindowOnly },
      handler: () => invoke('hide_window', { label: 'translation' }),
    },
    'panel.debug': viaService(p('panel.debug'), 'translationPanel', 'debugState', 'translation', {
      internal: true,
      sensitive: true,
      ...sameWindowOnly,
    }),
    'panel.translateText': {
      scope: 'main',
      meta: {
        sensitive: true,
        ...fromPanels,
        example: { text: 'hello', sourceLang: null, targetLang: 'zh' },
        localCommand: offered('translation', 'mutation', ['translation', 'translate'], 'main', 'external', 'sensitive'),
      },
      // A caller (a script among them) is told when the panel did not take its text.
      handler: async (args) => {
        const applied = await handOff(p('panel.translateText'), 'translate.panel.applyTranslateText', args);
        if (applied === false) throw new Error(PANEL_NOT_OPEN);
        return null;
      },
    },
    'panel.applyTranslateText': viaService(p('panel.applyTranslateText'), 'translationPanel', 'requestTranslate', 'translation', {
      internal: true,
      ...fromMain,
    }),
    'panel.showStaticResultSession': {
      scope: 'main',
      meta: { internal: true, ...fromPanels },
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
      meta: { internal: true, ...fromPanels },
      handler: (args) => callService(p('panel.showMiniLiveSession'), 'translationPanel', 'showMiniLiveSessionThenApply', args),
    },
    'panel.applyMiniLiveSession': viaService(p('panel.applyMiniLiveSession'), 'translationPanel', 'showLiveMiniSession', 'translation', {
      internal: true,
      ...fromMain,
    }),
    'panel.lookupWord': {
      scope: 'main',
      meta: { internal: true, ...fromPanels },
      handler: (args) => handOff(p('panel.lookupWord'), 'translate.panel.applyLookupWord', args),
    },
    'panel.applyLookupWord': viaService(p('panel.applyLookupWord'), 'translationPanel', 'activateWordLookup', 'translation', {
      internal: true,
      ...fromMain,
    }),
    'engine.translateText': viaService(p('engine.translateText'), 'translationEngine', 'translateText', 'main', {
      sensitive: true,
      ...fromPanels,
      example: {
        text: 'hello world',
        sourceLang: null,
        targetLang: 'zh',
        capabilityInstanceRefKeys: ['<list the capability instances first: extension.debugCapabilityInstances>'],
        correlationId: 'uuid',
        returnResult: false,
      },
    }),
    'engine.cancel': viaService(p('engine.cancel'), 'translationEngine', 'cancel', 'main', { sensitive: true, ...fromPanels }),
    'engine.getStreamSnapshot': viaService(p('engine.getStreamSnapshot'), 'translationEngine', 'getStreamSnapshot', 'main', {
      sensitive: true,
      ...fromPanelViews,
    }),
    'engine.translateProviderRef': viaService(p('engine.translateProviderRef'), 'translationEngine', 'translateProviderRef', 'main', {
      sensitive: true,
      ...fromPanels,
      example: { providerRef: '', text: 'hello world', sourceLang: null, targetLang: 'zh', correlationId: 'uuid' },
    }),
    'engine.lookupWords': viaService(p('engine.lookupWords'), 'translationEngine', 'lookupWords', 'main', {
      sensitive: true,
      ...fromPanels,
    }),
    'panel.submit': viaService(p('panel.submit'), 'translationPanel', 'submit', 'translation', {
      internal: true,
      sideEffect: 'write',
      ...sameWindowOnly,
    }),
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

/** A history mutation: the service call, then one more on this window's history version. */
function bumpingHistory(id: string, name: string, meta: CommandMeta): CommandRecord {
  return {
    scope: 'main',
    meta,
    handler: async (args) => {
      const result = await callService(id, 'history', name, args);
      bumpHistoryVersion();
      return result;
    },
  };
}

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
        const page = (await callService(p('getRecent'), 'history', 'getTranslationTimeFlow', 1, asObject(args).limit ?? 5, {})) as { items?: unknown[] };
        return page?.items ?? [];
      },
    },
  };
  records.search = viaService(p('search'), 'history', 'search', 'main', { ...fromMain, example: { query: 'hello', limit: 10 } });
  records.getEntry = {
    scope: 'main',
    meta: {
      sensitive: true,
      example: { id: 'translation-id' },
      localCommand: offered('history', 'query', ['history', 'debug'], 'main', 'read', 'sensitive', diagnostic),
    },
    handler: (args) => callService(p('getEntry'), 'history', 'getTranslationSummaryById', asObject(args).id),
  };
  // The translation window reads the aggregated history; every other history command serves the main window alone.
  const pageExamples: Partial<Record<(typeof AGGREGATE_QUERIES)[number], unknown>> = {
    getAggregatedTimeline: { page: 1, pageSize: 20, filters: {} },
    getAggregatedEntry: { sourceId: 'source-id', targetLang: 'zh' },
    getAggregatedTimeFlow: { page: 1, pageSize: 20, filters: {} },
    getDateSummary: { filters: { search: 'hello' } },
  };
  for (const name of AGGREGATE_QUERIES) {
    const senders = name === 'getAggregatedTimeline' || name === 'getAggregatedEntry' ? fromMainAndTranslation : fromMain;
    const example = pageExamples[name];
    records[name] = viaService(p(name), 'history', name, 'main', { ...senders, ...(example ? { example } : {}) });
  }
  records.deleteTranslationGroup = bumpingHistory(p('deleteTranslationGroup'), 'deleteTranslationGroup', {
    sideEffect: 'destructive',
    ...fromMain,
    example: { sourceId: 'source-id', targetLang: 'zh', mode: 'translate' },
  });
  records.clearSourceHistory = bumpingHistory(p('clearSourceHistory'), 'clearSourceHistory', {
    sideEffect: 'destructive',
    ...fromMain,
  });
  records.getSourceHistoryPage = viaService(p('getSourceHistoryPage'), 'history', 'getSourceHistoryPage', 'main', {
    ...fromMain,
    example: { page: 1, pageSize: 20, filters: { search: 'hello' } },
  });
  records.deleteSourceHistory = bumpingHistory(p('deleteSourceHistory'), 'deleteSourceHistory', {
    sideEffect: 'destructive',
    ...fromMain,
    example: { sourceId: 'source-id' },
  });
  records.getDistinctTargetLangs = viaService(p('getDistinctTargetLangs'), 'history', 'getDistinctTargetLangs', 'main', { ...fromMain });
  records.getSourceHistoryDetail = viaService(p('getSourceHistoryDetail'), 'history', 'getSourceHistoryDetail', 'main', {
    ...fromMain,
    example: { sourceId: 'source-id' },
  });
  records.deleteSingleTranslation = bumpingHistory(p('deleteSingleTranslation'), 'deleteSingleTranslation', {
    sideEffect: 'destructive',
    ...fromMain,
    example: { id: 'translation-id' },
  });
  records.getStatistics = viaService(p('getStatistics'), 'history', 'getStatistics', 'main', {
    ...sameWindowOnly,
    example: { from: 1700000000, to: 1700604799, compareFrom: 1699395200, compareTo: 1699999999, hourly: false },
  });
  for (const name of ['notifyAdded', 'notifyDeleted', 'notifyCleared'] as const) {
    records[name] = {
      scope: 'broadcast',
      meta: { internal: true, ...fromMainAndTranslation, ...(name === 'notifyAdded' ? { example: { id: 'source-id' } } : {}) },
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
  const text = { text: 'hello', sourceLang: 'en', targetLang: 'zh-Hans' };
  const entries = (name: string, meta: CommandMeta = {}) => viaService(p(name), 'library', name, 'main', { sensitive: true, ...fromPanels, ...meta });
  return defineGroup('library', {
    notifyChanged: {
      scope: 'broadcast',
      meta: { internal: true, ...fromMain, example: { entryId: 'ulid-here', op: 'create' } },
      handler: async () => {
        bumpLibraryVersion();
        return null;
      },
    },
    openInMain: {
      scope: 'main',
      meta: { internal: true, sideEffect: 'write', ...fromTranslation },
      handler: (args) => callService(p('openInMain'), 'navigation', 'openLibrary', args),
    },
    isStarred: entries('isStarred'),
    getEntryByText: entries('getEntryByText'),
    upsertEntry: entries('upsertEntry', { sideEffect: 'write' }),
    deleteEntry: entries('deleteEntry', { sideEffect: 'destructive' }),
    listEntries: entries('listEntries', sameWindowOnly),
    batchDeleteEntries: viaService(p('batchDeleteEntries'), 'library', 'batchDeleteEntries', 'main', {
      sideEffect: 'destructive',
      ...sameWindowOnly,
    }),
    debugListEntries: viaService(p('debugListEntries'), 'library', 'debugListEntries', 'main', {
      internal: true,
      sensitive: true,
      ...sameWindowOnly,
      tags: ['library', 'debug'],
      example: { limit: 10, search: 'hello' },
    }),
    debugGetEntry: viaService(p('debugGetEntry'), 'library', 'getEntry', 'main', {
      internal: true,
      sensitive: true,
      ...sameWindowOnly,
      example: { id: 'ulid-here' },
    }),
    debugGetEntryByText: viaService(p('debugGetEntryByText'), 'library', 'getEntryByText', 'main', {
      internal: true,
      sensitive: true,
      ...sameWindowOnly,
      example: text,
    }),
    debugClear: {
      scope: 'main',
      meta: { internal: true, sideEffect: 'destructive', ...sameWindowOnly },
      handler: async () => {
        const db = getDb();
        const rows = await db.select<{ count: number }>('SELECT COUNT(*) AS count FROM library_entries');
        await db.execute('DELETE FROM library_entries');
        bumpLibraryVersion();
        return { deleted: Number(rows[0]?.count ?? 0) };
      },
    },
  });
}
