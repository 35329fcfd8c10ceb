// The navigation column: four groups of sections and a handle that resizes it.
import { useRef, useState, type PointerEvent } from 'react';
import { localSet, useLocalValue } from '../bridge/store';
import { cn } from '../components';
import { useAppTranslation } from '../i18n';
import { clampNavWidth } from './layout';
import { NAV_GROUPS, type SectionId } from './sections';

export function useNavWidth(): [number, (width: number | null) => void] {
  const stored = clampNavWidth(useLocalValue<number>('local.nav.width'));
  const [dragging, setDragging] = useState<number | null>(null);
  return [dragging ?? stored, setDragging];
}

export interface MainNavProps {
  active: SectionId;
  width: number;
  onSelect: (section: SectionId) => void;
  onResize: (width: number | null) => void;
}

export function MainNav({ active, width, onSelect, onResize }: MainNavProps) {
  const { t } = useAppTranslation();
  const drag = useRef<{ startX: number; startWidth: number; width: number } | null>(null);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { startX: event.clientX, startWidth: width, width };
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    drag.current.width = clampNavWidth(drag.current.startWidth + event.clientX - drag.current.startX);
    onResize(drag.current.width);
  };
  const onPointerUp = () => {
    if (!drag.current) return;
    const committed = drag.current.width;
    drag.current = null;
    localSet('local.nav.width', committed)
      .catch((error: unknown) => console.error('[main-nav] failed to store width', error))
      .finally(() => onResize(null));
  };

  return (
    <nav className="vl-nav" style={{ width }} aria-label="Main">
      {NAV_GROUPS.map((group) => (
        <div key={group.id} className="vl-nav__group">
          <div className="vl-nav__group-label">{t(group.labelKey)}</div>
          {group.sections.map((section) => (
            <button
              key={section.id}
              type="button"
              data-section={section.id}
              aria-current={active === section.id ? 'page' : undefined}
              className={cn('vl-nav__item', active === section.id && 'vl-nav__item--active')}
              onClick={() => active !== section.id && onSelect(section.id)}
            >
              {t(section.labelKey)}
            </button>
          ))}
        </div>
      ))}
      <div
        className="vl-nav__resize"
        role="separator"
        aria-orientation="vertical"
        aria-label={t('mainPanel.nav.resize')}
        aria-valuenow={width}
        data-no-drag
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
      />
    </nav>
  );
}
