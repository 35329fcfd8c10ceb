// Arranges the executables bound to one surface slot: a row that fits the
// width (the rest behind "More tools"), drag to reorder, add from the pool,
// remove by the context menu. Every change is saved at once.
import { GripVertical, MoreHorizontal, Plus } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactElement } from 'react';

import { AppTooltip, useAppTranslation } from '../../shell/components';
import { notifyUserError } from '../../shell/notify';
import { storeGet, storeSubscribe } from '../../shell/store/settings-store';
import { isListedInSlot } from '../eligibility';
import { executableCatalog, surfaceBindings } from '../index';
import { normalizeBindings, type SurfaceBinding } from '../surfaceBindings';
import type { CatalogEntry } from '../types';
import { ExecutableIconWithBadge } from './ExecutableIcon';
import { useCatalogEntries } from './use-catalog';
import { MISSING_EXECUTABLE_ICON } from './icon-text';
import { PoolPicker } from './pool-picker';
import './slot-editor.css';
import { promote, referencedId, reorder, shownBindings, SlotSaver, SLOT_EDITOR_GAP, visibleCount, withPicked, type SlotWidths } from './slot-editor';

export interface SurfaceSlotEditorProps {
  slotId: string;
  onDirty?: () => void;
  align?: 'left' | 'right';
}

function useSlotBindings(slotId: string): SurfaceBinding[] {
  const read = () => normalizeBindings(storeGet('surface.bindings')).filter((b) => b.slotId === slotId);
  const [list, setList] = useState(read);
  useEffect(() => {
    setList(read());
    return storeSubscribe('surface.bindings', () => setList(read()));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [slotId]);
  return list;
}


interface ChipLook {
  label: string;
  icon: string;
  badgeIcon?: string;
  fallbackIcon?: string;
}

function chipLook(binding: SurfaceBinding, byId: Map<string, CatalogEntry>, t: (k: string, o: { defaultValue: string }) => string): ChipLook {
  const entry = byId.get(referencedId(binding.executableRef));
  if (entry) return { label: entry.label ? t(entry.label, { defaultValue: entry.label }) : entry.id, icon: entry.icon ?? MISSING_EXECUTABLE_ICON, badgeIcon: entry.badgeIcon, fallbackIcon: entry.fallbackIcon };
  return { label: t('common.status.removedCapability', { defaultValue: 'Removed capability' }), icon: MISSING_EXECUTABLE_ICON };
}

const width = (el: HTMLElement | null) => (el ? el.getBoundingClientRect().width : null);

export function SurfaceSlotEditor({ slotId, onDirty, align = 'left' }: SurfaceSlotEditorProps): ReactElement {
  const { t } = useAppTranslation();
  const store = useSlotBindings(slotId);
  const catalog = useCatalogEntries();
  const byId = useMemo(() => new Map(catalog.map((e) => [e.id, e])), [catalog]);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const saver = useMemo(
    () =>
      new SlotSaver(slotId, {
        setBindings: (slot, list) => surfaceBindings.setSlot(slot, list),
        onDirty,
        changed: rerender,
        notifyError: (slot) => notifyUserError(t('common.feedback.error', { defaultValue: 'Error' }), { dedupeKey: `surface-slot:${slot}:save` }),
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [slotId],
  );
  const [preview, setPreview] = useState<SurfaceBinding[] | null>(null);
  const dragging = useRef<{ id: string; startX: number; moved: boolean } | null>(null);
  const [menu, setMenu] = useState<{ bindingId: string; x: number; y: number } | null>(null);
  const [addOpen, setAddOpen] = useState(false);
  const [overflowOpen, setOverflowOpen] = useState(false);
  const [widths, setWidths] = useState<SlotWidths>({ chip: null, overflow: null, add: null, container: null });
  const refs = { container: useRef<HTMLDivElement>(null), chip: useRef<HTMLSpanElement>(null), overflow: useRef<HTMLButtonElement>(null), add: useRef<HTMLButtonElement>(null) };

  useLayoutEffect(() => {
    const measure = () =>
      setWidths({ chip: width(refs.chip.current), overflow: width(refs.overflow.current), add: width(refs.add.current), container: width(refs.container.current) });
    measure();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(measure);
    for (const ref of Object.values(refs)) if (ref.current) observer.observe(ref.current);
    return () => observer.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const shown = shownBindings(store, saver.optimistic, preview);
  const k = visibleCount(shown.length, widths);
  const visible = shown.slice(0, k);
  const overflow = shown.slice(k);
  const save = (list: SurfaceBinding[]) => void saver.save(list);

  const startDrag = (id: string, x: number) => {
    dragging.current = { id, startX: x, moved: false };
    const stop = () => {
      window.removeEventListener('pointerup', stop);
      const drag = dragging.current;
      dragging.current = null;
      setPreview((current) => {
        if (drag?.moved && current) save(shownBindings(saver.optimistic ?? store, null, current));
        return null;
      });
    };
    window.addEventListener('pointerup', stop);
  };
  const dragOver = (targetIndex: number) => {
    const drag = dragging.current;
    if (!drag) return;
    const row = preview ?? visible;
    const from = row.findIndex((b) => b.id === drag.id);
    if (from < 0 || from === targetIndex) return;
    drag.moved = true;
    setPreview(reorder(row, from, targetIndex));
  };

  const chip = (binding: SurfaceBinding, index: number, inRow: boolean) => {
    const look = chipLook(binding, byId, t);
    return (
      <span
        key={binding.id}
        className="slot-chip"
        data-testid="slot-chip"
        style={{ height: 24, display: 'inline-flex', alignItems: 'center', animationDelay: `${(index % 4) * 90}ms` }}
        onPointerDown={inRow ? (e) => e.button === 0 && startDrag(binding.id, e.clientX) : undefined}
        onPointerEnter={inRow ? () => dragOver(index) : undefined}
        onContextMenu={(e) => {
          e.preventDefault();
          setOverflowOpen(false);
          setMenu({ bindingId: binding.id, x: e.clientX, y: e.clientY });
        }}
        onClick={inRow ? undefined : () => {
          save(promote(shown, binding.id, k));
          setOverflowOpen(false);
        }}
      >
        <AppTooltip content={look.label}>
          <button type="button" className="slot-chip-icon" aria-label={look.label} style={{ width: 20, height: 20 }}>
            <span className="slot-chip-grip"><GripVertical size={14} aria-hidden="true" /></span>
            <span className="slot-chip-glyph"><ExecutableIconWithBadge icon={look.icon} badgeIcon={look.badgeIcon} fallbackIcon={look.fallbackIcon} size={16} /></span>
          </button>
        </AppTooltip>
        {inRow ? null : <span className="slot-chip-label">{look.label}</span>}
      </span>
    );
  };

  const usedIds = new Set(shown.map((b) => referencedId(b.executableRef)));
  return (
    <div ref={refs.container} className="surface-slot-editor" data-align={align} style={{ position: 'relative', display: 'flex', gap: SLOT_EDITOR_GAP, justifyContent: align === 'right' ? 'flex-end' : 'flex-start', minWidth: 0 }}>
      <div aria-hidden="true" style={{ position: 'absolute', visibility: 'hidden', pointerEvents: 'none', display: 'flex' }}>
        <span ref={refs.chip} style={{ width: 24, height: 24, display: 'inline-block' }} />
        <button ref={refs.overflow} type="button" tabIndex={-1}><MoreHorizontal size={16} /></button>
        <button ref={refs.add} type="button" tabIndex={-1}><Plus size={16} /></button>
      </div>
      {visible.map((b, i) => chip(b, i, true))}
      {overflow.length ? (
        <button type="button" className="slot-overflow" aria-label={t('translation.moreTools', { defaultValue: 'More tools' })} onClick={() => setOverflowOpen((o) => !o)}>
          <MoreHorizontal size={16} aria-hidden="true" />
        </button>
      ) : null}
      <button type="button" className="slot-add" aria-label={t('translation.manage.addAction', { defaultValue: 'Add' })} onClick={() => setAddOpen((o) => !o)}>
        <Plus size={16} aria-hidden="true" />
      </button>
      {overflowOpen && overflow.length ? (
        <div role="menu" className="slot-overflow-list" data-testid="slot-overflow-list" style={{ position: 'absolute', top: '100%', maxHeight: 240, overflowY: 'auto', zIndex: 10 }}>
          {overflow.map((b, i) => chip(b, k + i, false))}
        </div>
      ) : null}
      {addOpen ? (
        <div className="slot-add-popup" data-testid="slot-add-popup" style={{ position: 'absolute', top: '100%', zIndex: 10 }}>
          <PoolPicker
            entries={catalog}
            usedIds={usedIds}
            canUse={(entry) => isListedInSlot(entry, slotId)}
            emptyText={t('translation.manage.allActionsAdded', { defaultValue: 'All buttons added' })}
            addLabel={t('translation.manage.addAction', { defaultValue: 'Add' })}
            onAdd={(id) => {
              const next = withPicked(shown, slotId, id);
              if (next) save(next);
              setAddOpen(false);
            }}
          />
        </div>
      ) : null}
      {menu ? (
        <div role="menu" className="slot-context-menu" style={{ position: 'fixed', left: menu.x, top: menu.y, zIndex: 20 }} onMouseLeave={() => setMenu(null)}>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              save(shown.filter((b) => b.id !== menu.bindingId));
              setMenu(null);
            }}
          >
            {t('executableButton.removeFromHere', { defaultValue: 'Remove from here' })}
          </button>
        </div>
      ) : null}
    </div>
  );
}
