// The capsule page's layout editor: the layout as a flat list of rows that
// can be dragged, switched off, removed and configured, with the structure
// buttons and the executable picker to add more.
import { ChevronDown, ChevronRight, GripVertical, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactElement } from 'react';

import { executableCatalog, isListedInSlot, type CatalogEntry } from '../../executables';
import { ExecutableIconWithBadge } from '../../executables/ui/ExecutableIcon';
import { IconPicker } from '../../executables/ui/IconPicker';
import { useCatalogEntries } from '../../executables/ui/use-catalog';
import { MISSING_EXECUTABLE_ICON } from '../../executables/ui/icon-text';
import { PoolPicker } from '../../executables/ui/pool-picker';
import { AppSwitch, AppTooltip, flashHighlight, useAppTranslation } from '../../shell/components';
import { notifyUserError } from '../../shell/notify';
import { useLocalValue } from '../../shell/store/local-store';
import { storeSet, useStoreValue } from '../../shell/store/settings-store';
import { resolveConfig, type AfterExecutionMode } from '../config';
import { groupDisplayLabel, normalizeCapsuleLayout, type CapsuleLayoutItem, type LayoutGroup } from '../layout';
import { addExecutable, dropPlace, layoutRows, moveItem, newDivider, newGroup, patchItem, removeItem, usedExecutableIds, type LayoutRow } from './layout-edit';
import { capsuleGroupCollapse, COLLAPSED_GROUPS_KEY, normalizeCollapsedIds } from './group-collapse';
import { surfaceLayoutService } from './layout-service';
import { updateCapsuleConfig } from './update-config';
import '../../executables/ui/slot-editor.css';

const CAPSULE_SLOT = 'builtin.capsule/executables';
const DRAG_THRESHOLD_PX = 4;


/** The layout shown: the editor's own copy while a write is pending, else the stored one. */
function useEditedLayout(): [CapsuleLayoutItem[], (next: CapsuleLayoutItem[]) => void] {
  const stored = normalizeCapsuleLayout(useStoreValue('capsule.layout'));
  const [pending, setPending] = useState<{ layout: CapsuleLayoutItem[]; count: number } | null>(null);
  const write = (next: CapsuleLayoutItem[]) => {
    setPending((p) => ({ layout: next, count: (p?.count ?? 0) + 1 }));
    surfaceLayoutService
      .setLayout('capsule', next)
      .catch((error) => {
        console.error('[capsule-settings] save layout failed:', error);
        notifyUserError(String(error instanceof Error ? error.message : error), { dedupeKey: 'capsule-settings:layout' });
      })
      .finally(() => setPending((p) => (p && p.count > 1 ? { ...p, count: p.count - 1 } : null)));
  };
  return [pending?.layout ?? stored, write];
}

interface Drag {
  id: string;
  isGroup: boolean;
  startY: number;
  active: boolean;
}

export function CapsuleLayoutEditor(): ReactElement {
  const { t } = useAppTranslation();
  const [layout, write] = useEditedLayout();
  const catalog = useCatalogEntries();
  const byId = new Map(catalog.map((e) => [e.id, e]));
  const config = resolveConfig(useStoreValue('capsule.config'));
  const iconOverrides = (useStoreValue<Record<string, string> | null>('capsule.builtinExecutableIconOverrides') ?? {}) as Record<string, string>;
  const collapsed = new Set(normalizeCollapsedIds(useLocalValue(COLLAPSED_GROUPS_KEY)));
  const [selectedGroup, setSelectedGroup] = useState<string | null>(null);
  const [openSettings, setOpenSettings] = useState<string | null>(null);
  const [drop, setDrop] = useState<{ id: string; place: 'before' | 'after' | 'inside' } | null>(null);
  const drag = useRef<Drag | null>(null);
  const [highlightId, setHighlightId] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!highlightId) return;
    const el = [...(list.current?.querySelectorAll('[data-layout-id]') ?? [])].find((node) => node.getAttribute('data-layout-id') === highlightId);
    setHighlightId(null);
    if (!el) return;
    el.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
    flashHighlight(el);
  }, [highlightId, layout]);

  const toggleCollapsed = (id: string) => {
    capsuleGroupCollapse.toggle(id, !collapsed.has(id)).catch((error) => {
      console.error('[capsule-settings] save collapsed groups failed:', error);
      notifyUserError(t('common.feedback.error', { defaultValue: 'Error' }), { dedupeKey: 'capsule-settings:collapsed' });
    });
  };
  const add = (next: CapsuleLayoutItem[], id: string) => {
    write(next);
    setHighlightId(id);
  };
  const groupLabel = (g: LayoutGroup) => groupDisplayLabel(g, (key, fallback) => t(key, { defaultValue: fallback }));
  const target = layout.find((i) => i.id === selectedGroup && i.type === 'group') as LayoutGroup | undefined;
  const targetName = target ? groupLabel(target) : t('capsuleSettings.layout.capsule', { defaultValue: 'Capsule' });

  const onPointerDown = (row: LayoutRow, event: ReactPointerEvent) => {
    if (row.kind === 'dropzone' || event.button !== 0) return;
    drag.current = { id: row.item.id, isGroup: row.item.type === 'group', startY: event.clientY, active: false };
    const up = () => {
      window.removeEventListener('pointerup', up);
      const d = drag.current;
      drag.current = null;
      setDrop((place) => {
        if (d?.active && place) write(moveItem(layout, d.id, place.id, place.place));
        return null;
      });
    };
    window.addEventListener('pointerup', up);
  };
  const onPointerMove = (row: LayoutRow, event: ReactPointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    if (!d.active && Math.abs(event.clientY - d.startY) < DRAG_THRESHOLD_PX) return;
    d.active = true;
    if (row.kind === 'dropzone') return setDrop({ id: row.parentId, place: 'inside' });
    const box = event.currentTarget.getBoundingClientRect();
    setDrop({ id: row.item.id, place: dropPlace(event.clientY, box.top, box.height, row.item.type === 'group', d.isGroup) });
  };

  const afterExecution = (executableId: string) => {
    const own = config.executableAfterExecutionModeByExecutableId[executableId];
    const defaultText = config.afterExecutionMode === 'dismiss' ? t('capsuleSettings.behavior.dismiss', { defaultValue: 'Dismiss capsule' }) : t('capsuleSettings.behavior.keepOpen', { defaultValue: 'Keep capsule open' });
    const set = (mode: AfterExecutionMode | '') => {
      const map = { ...config.executableAfterExecutionModeByExecutableId };
      if (mode) map[executableId] = mode;
      else delete map[executableId];
      void updateCapsuleConfig({ executableAfterExecutionModeByExecutableId: map }).catch((error) => console.error('[capsule-settings] save failed:', error));
    };
    return (
      <label className="layout-row-setting">
        <span>{t('capsuleSettings.layout.afterExecution', { defaultValue: 'After-execution settings' })}</span>
        <select value={own ?? ''} onChange={(e) => set(e.target.value as AfterExecutionMode | '')}>
          <option value="">{t('capsuleSettings.layout.followDefault', { defaultValue: 'Follow default: {{mode}}', mode: defaultText })}</option>
          <option value="dismiss">{t('capsuleSettings.behavior.dismiss', { defaultValue: 'Dismiss capsule' })}</option>
          <option value="keep-open">{t('capsuleSettings.behavior.keepOpen', { defaultValue: 'Keep capsule open' })}</option>
        </select>
      </label>
    );
  };

  const groupSettings = (g: LayoutGroup) => {
    const patch = (change: Partial<LayoutGroup>) => write(patchItem(layout, g.id, change));
    return (
      <div className="layout-group-settings">
        {g.groupRole === 'custom' ? (
          <label>
            <span>{t('capsuleSettings.layout.groupLabel', { defaultValue: 'Label' })}</span>
            <input defaultValue={g.label} onBlur={(e) => patch({ label: e.target.value })} />
          </label>
        ) : null}
        <label>
          <span>{t('capsuleSettings.layout.icon', { defaultValue: 'Icon' })}</span>
          <IconPicker value={g.icon} onChange={(icon) => patch({ icon })} />
        </label>
        <label>
          <span>{t('capsuleSettings.layout.trigger', { defaultValue: 'Trigger' })}</span>
          <select value={g.triggerMode} onChange={(e) => patch({ triggerMode: e.target.value as LayoutGroup['triggerMode'] })}>
            <option value="click">{t('capsuleSettings.layout.triggerClick', { defaultValue: 'Click' })}</option>
            <option value="hover">{t('capsuleSettings.layout.triggerHover', { defaultValue: 'Hover' })}</option>
            <option value="auto">{t('capsuleSettings.layout.triggerAuto', { defaultValue: 'Open automatically' })}</option>
          </select>
        </label>
        <label>
          <span>{t('capsuleSettings.layout.presentation', { defaultValue: 'Presentation' })}</span>
          <select value={g.presentation} onChange={(e) => patch({ presentation: e.target.value as LayoutGroup['presentation'] })}>
            <option value="menu">{t('capsuleSettings.layout.presentationMenu', { defaultValue: 'Menu' })}</option>
            <option value="inline">{t('capsuleSettings.layout.presentationInline', { defaultValue: 'Inline' })}</option>
            <option value="arc">{t('capsuleSettings.layout.presentationArc', { defaultValue: 'Arc' })}</option>
          </select>
        </label>
      </div>
    );
  };

  const rowView = (row: LayoutRow) => {
    if (row.kind === 'dropzone')
      return (
        <div key={`zone-${row.parentId}`} className="layout-dropzone" data-drop={drop?.id === row.parentId || undefined} onPointerMove={(e) => onPointerMove(row, e)}>
          {t('capsuleSettings.layout.dropHere', { defaultValue: 'Drop buttons here' })}
        </div>
      );
    const item = row.item;
    const entry = item.type === 'executable' ? byId.get(item.executableId) : undefined;
    const label =
      item.type === 'group' ? groupLabel(item) : item.type === 'divider' ? t('capsuleSettings.layout.divider', { defaultValue: 'Divider' }) : entry ? t(entry.label, { defaultValue: entry.label }) : item.executableId;
    const icon = item.type === 'group' ? item.icon : item.type === 'executable' ? iconOverrides[item.executableId] ?? entry?.icon ?? MISSING_EXECUTABLE_ICON : undefined;
    const isBuiltin = item.type === 'executable' && item.executableId.startsWith('app:');
    return (
      <div
        key={item.id}
        data-layout-id={item.id}
        data-testid="layout-row"
        className={`layout-row layout-row-${item.type}${row.kind === 'child' ? ' layout-row-child' : ''}`}
        data-selected={item.id === selectedGroup || undefined}
        data-drop={drop?.id === item.id ? drop.place : undefined}
        data-disabled={item.enabled === false || undefined}
        style={{ paddingLeft: row.kind === 'child' ? 24 : 0, opacity: item.enabled === false ? 0.55 : 1 }}
        onPointerDown={(e) => onPointerDown(row, e)}
        onPointerMove={(e) => onPointerMove(row, e)}
        onClick={() => item.type === 'group' && setSelectedGroup((s) => (s === item.id ? null : item.id))}
      >
        <div className="layout-row-main" style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
          <GripVertical size={14} aria-hidden="true" className="layout-row-grip" />
          {item.type === 'group' ? (
            <button
              type="button"
              aria-label={t('capsuleSettings.layout.toggleGroup', { defaultValue: 'Show or hide the group’s buttons' })}
              onClick={(e) => {
                e.stopPropagation();
                toggleCollapsed(item.id);
              }}
            >
              {collapsed.has(item.id) ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
            </button>
          ) : null}
          {icon ? <ExecutableIconWithBadge icon={icon} badgeIcon={entry?.badgeIcon} fallbackIcon={entry?.fallbackIcon} size={16} /> : <span className="layout-divider-mark" />}
          <span className="layout-row-label">{label}</span>
          <span style={{ marginLeft: 'auto' }} />
          {item.type !== 'divider' ? (
            <button
              type="button"
              className="layout-row-settings"
              aria-expanded={openSettings === item.id}
              onClick={(e) => {
                e.stopPropagation();
                setOpenSettings((o) => (o === item.id ? null : item.id));
              }}
            >
              {t('common.action.settings', { defaultValue: 'Settings' })}
            </button>
          ) : null}
          <AppTooltip content={t('capsuleSettings.layout.enableHint', { defaultValue: 'Disabling keeps it in this list, but removes it from the capsule.' })}>
            <span onClick={(e) => e.stopPropagation()}>
              <AppSwitch checked={item.enabled !== false} aria-label={label} onCheckedChange={(enabled) => write(patchItem(layout, item.id, { enabled }))} />
            </span>
          </AppTooltip>
          <button
            type="button"
            aria-label={t('capsuleSettings.layout.remove', { defaultValue: 'Remove' })}
            onClick={(e) => {
              e.stopPropagation();
              write(removeItem(layout, item.id));
            }}
          >
            <Trash2 size={14} aria-hidden="true" />
          </button>
        </div>
        {openSettings === item.id ? (
          <div className="layout-row-details" onClick={(e) => e.stopPropagation()} onPointerDown={(e) => e.stopPropagation()}>
            {item.type === 'group' ? groupSettings(item) : null}
            {item.type === 'executable' ? (
              <>
                {afterExecution(item.executableId)}
                {isBuiltin ? (
                  <label className="layout-row-setting">
                    <span>{t('capsuleSettings.layout.icon', { defaultValue: 'Icon' })}</span>
                    <IconPicker
                      value={icon}
                      onChange={(next) => void storeSet('capsule.builtinExecutableIconOverrides', { ...iconOverrides, [item.executableId]: next }).catch((error) => console.error('[capsule-settings] save icon failed:', error))}
                    />
                  </label>
                ) : null}
              </>
            ) : null}
            <div className="layout-row-setting" aria-disabled="true">
              <span>{t('capsuleSettings.layout.conditionalEnable', { defaultValue: 'Conditional enable' })}</span>
              <span className="layout-coming-soon">{t('capsuleSettings.layout.comingSoon', { defaultValue: 'Coming soon' })}</span>
            </div>
          </div>
        ) : null}
      </div>
    );
  };

  return (
    <div className="capsule-layout-editor">
      <div ref={list} className="layout-rows" style={{ userSelect: 'none' }}>
        {layoutRows(layout, collapsed).map(rowView)}
      </div>
      <div className="layout-structure" style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
        <span>{t('capsuleSettings.layout.structure', { defaultValue: 'Structure' })}</span>
        <button
          type="button"
          onClick={() => {
            const group = newGroup();
            add([...layout, group], group.id);
          }}
        >
          {t('capsuleSettings.layout.group', { defaultValue: 'Group' })}
        </button>
        <button
          type="button"
          onClick={() => {
            const divider = newDivider();
            add([...layout, divider], divider.id);
          }}
        >
          {t('capsuleSettings.layout.divider', { defaultValue: 'Divider' })}
        </button>
      </div>
      <PoolPicker
        entries={catalog}
        usedIds={usedExecutableIds(layout)}
        canUse={(entry) => isListedInSlot(entry, CAPSULE_SLOT)}
        emptyText={t('capsuleSettings.layout.allAdded', { defaultValue: 'All buttons have been added' })}
        addLabel={t('capsuleSettings.layout.addTo', { defaultValue: 'Add to {{target}}', target: targetName })}
        onAdd={(id) => {
          const added = addExecutable(layout, id, selectedGroup);
          add(added.layout, added.id);
        }}
      />
    </div>
  );
}
