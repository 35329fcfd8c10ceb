// The main window's shortcut page: every action that can take a global
// shortcut, grouped and searchable, with its recorder; and the modifier
// gestures with theirs.
import { useEffect, useRef, useState, type ReactElement } from 'react';

import { executableCatalog, type CatalogEntry } from '../../executables';
import { ExecutableIconWithBadge } from '../../executables/ui/ExecutableIcon';
import { IconPicker } from '../../executables/ui/IconPicker';
import { useCatalogEntries } from '../../executables/ui/use-catalog';
import { MISSING_EXECUTABLE_ICON } from '../../executables/ui/icon-text';
import { flashHighlight, SettingsCard, useAppTranslation } from '../../shell/components';
import type { SectionPageProps } from '../../shell/main-window/integrations';
import { requestNavigation } from '../../shell/main-window/navigation-store';
import { storeSet, useStoreValue } from '../../shell/store/settings-store';
import {
  canFeatureUseShortcut,
  clearGestureBinding,
  clearKeybinding,
  findConflict,
  findGestureConflict,
  gestureRegistry,
  getSlotForFeature,
  pauseGestures,
  pauseShortcuts,
  resumeGestures,
  resumeShortcuts,
  setGestureBinding,
  setKeybinding,
} from '../index';
import { buildShortcutGroups, matchesShortcutQuery } from './groups';
import { GestureRecorder, ShortcutRecorder, type GestureActions, type ShortcutActions } from './ShortcutRecorder';


function useGestures() {
  const [features, setFeatures] = useState(() => gestureRegistry.getAll());
  useEffect(() => gestureRegistry.subscribe(() => setFeatures(gestureRegistry.getAll())), []);
  return features;
}

const record = (value: unknown): Record<string, string> => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, string>) : {});

export function ShortcutsPage({ meta, requestSerial }: SectionPageProps): ReactElement {
  const { t } = useAppTranslation();
  const catalog = useCatalogEntries();
  const gestures = useGestures();
  const bindings = record(useStoreValue('shortcuts.bindings'));
  useStoreValue('shortcuts.gestures');
  const iconOverrides = record(useStoreValue('capsule.builtinExecutableIconOverrides'));
  const [query, setQuery] = useState('');
  const page = useRef<HTMLDivElement>(null);
  const label = (entry: CatalogEntry) => t(entry.label, { defaultValue: entry.label });
  const nameOf = (id: string) => {
    const entry = executableCatalog.get(id);
    return entry ? label(entry) : (gestureRegistry.getById(id)?.label ?? id);
  };

  useEffect(() => {
    const id = meta?.highlightFeatureId;
    if (typeof id !== 'string') return;
    const el = [...(page.current?.querySelectorAll('[data-feature-id]') ?? [])].find((node) => node.getAttribute('data-feature-id') === id);
    if (!el) return;
    el.scrollIntoView?.({ block: 'center' });
    flashHighlight(el);
  }, [meta, requestSerial]);

  const shortcutActions: ShortcutActions = {
    setKeybinding,
    clearKeybinding,
    findConflict,
    isBound: (shortcut) => Object.values(bindings).includes(shortcut),
    pause: pauseShortcuts,
    resume: resumeShortcuts,
    nameOf,
  };
  const gestureActions: GestureActions = {
    slotOf: getSlotForFeature,
    findConflict: findGestureConflict,
    set: setGestureBinding,
    clear: clearGestureBinding,
    pause: async () => void (await Promise.all([pauseShortcuts(), pauseGestures()])),
    resume: async () => void (await Promise.all([resumeShortcuts(), resumeGestures()])),
    nameOf,
  };

  const groups = buildShortcutGroups(catalog, bindings)
    .map((g) => ({ ...g, entries: g.entries.filter((e) => matchesShortcutQuery(e, label(e), bindings[e.id], query)) }))
    .filter((g) => g.entries.length);
  const q = query.trim().toLowerCase();
  const shownGestures = gestures.filter((g) => {
    if (!q) return true;
    const slot = getSlotForFeature(g.id);
    return [g.id, g.label ? t(g.label, { defaultValue: g.label }) : '', (g as { description?: string }).description, slot].some((v) => typeof v === 'string' && v.toLowerCase().includes(q));
  });
  const anyListed = buildShortcutGroups(catalog, bindings).length > 0 || gestures.length > 0;

  // A kind without a text of its own shows no badge: its id means nothing to the user.
  const kindText = (entry: CatalogEntry) => (entry.capabilityKind ? t(`capabilityKind.${entry.capabilityKind}`, { defaultValue: '' }) : '');

  const row = (entry: CatalogEntry) => {
    const builtin = entry.source.sourceType === 'app';
    const icon = (builtin && iconOverrides[entry.id]) || entry.icon || MISSING_EXECUTABLE_ICON;
    const eligible = entry.status === 'ready' && entry.shortcutEligible && canFeatureUseShortcut(entry);
    return (
      <div key={entry.id} className="shortcut-row" data-feature-id={entry.id} data-testid="shortcut-row" style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        {builtin ? (
          <IconPicker value={icon} onChange={(next) => void storeSet('capsule.builtinExecutableIconOverrides', { ...iconOverrides, [entry.id]: next }).catch((error) => console.error('[shortcuts] save icon failed:', error))} />
        ) : (
          <ExecutableIconWithBadge icon={icon} badgeIcon={entry.badgeIcon} fallbackIcon={entry.fallbackIcon} size={16} />
        )}
        <div style={{ flex: 1, minWidth: 0 }}>
          <div className="shortcut-row-label">
            {label(entry)}
            {kindText(entry) ? <span className="shortcut-row-badge">{kindText(entry)}</span> : null}
          </div>
          {entry.description ? <div className="shortcut-row-description">{t(entry.description, { defaultValue: entry.description })}</div> : null}
          {entry.status !== 'ready' ? <div className="shortcut-row-status">{t(`settings.shortcut.status.${entry.status}`, { defaultValue: entry.status })}</div> : null}
        </div>
        {entry.source.sourceType === 'preset-workflow' ? (
          <button type="button" onClick={() => requestNavigation('workflows', null, { createWorkflowFromTemplateId: entry.id })}>
            {t('settings.shortcut.createFromTemplate', { defaultValue: 'Create workflow from this template' })}
          </button>
        ) : null}
        <ShortcutRecorder id={entry.id} value={bindings[entry.id]} disabled={!eligible && !bindings[entry.id]} actions={shortcutActions} />
      </div>
    );
  };

  return (
    <div ref={page} className="shortcuts-page" data-page="shortcuts">
      <input
        type="search"
        className="shortcuts-search"
        value={query}
        placeholder={t('settings.shortcut.search', { defaultValue: 'Search shortcuts...' })}
        aria-label={t('settings.shortcut.search', { defaultValue: 'Search shortcuts...' })}
        onChange={(e) => setQuery(e.target.value)}
      />
      {!anyListed ? <div className="shortcuts-empty">{t('settings.shortcut.empty', { defaultValue: 'No features available for shortcut assignment' })}</div> : null}
      {anyListed && !groups.length && !shownGestures.length ? (
        <div className="shortcuts-empty">{t('settings.shortcut.noMatch', { defaultValue: 'No actions match the search' })}</div>
      ) : null}
      {groups.map((group) => (
        <SettingsCard key={group.key} title={'text' in group.title ? group.title.text : t(group.title.key, { defaultValue: group.title.fallback })}>
          {group.entries.map(row)}
        </SettingsCard>
      ))}
      {shownGestures.length ? (
        <SettingsCard title={t('settings.shortcut.gestures', { defaultValue: 'Gestures' })}>
          {shownGestures.map((g) => (
            <div key={g.id} className="shortcut-row" data-feature-id={g.id} style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
              <ExecutableIconWithBadge icon={g.icon ?? MISSING_EXECUTABLE_ICON} size={16} />
              <div style={{ flex: 1 }}>{g.label ? t(g.label, { defaultValue: g.label }) : g.id}</div>
              <GestureRecorder featureId={g.id} actions={gestureActions} />
            </div>
          ))}
        </SettingsCard>
      ) : null}
    </div>
  );
}
