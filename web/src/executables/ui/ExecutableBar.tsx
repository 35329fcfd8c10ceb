// A row of executable buttons: built-in ones first, then extension ones; with
// `autoCollapse` the buttons that do not fit move into an overflow popup
// below the overflow button.
import { useEffect, useRef, useState, type ReactElement } from 'react';

import { useAppTranslation } from '../../shell/i18n';
import { BUTTON_SIZES, ExecutableButton, type ExecutableButtonProps } from './ExecutableButton';
import { NamedIconView } from './ExecutableIcon';
import { BAR_GAP, visibleButtonCount } from './layout';

export interface BarExecutable extends ExecutableButtonProps {
  id: string;
}

export interface ExecutableBarProps {
  builtinExecutables?: BarExecutable[];
  extensionExecutables?: BarExecutable[];
  size?: keyof typeof BUTTON_SIZES;
  align?: 'left' | 'right';
  autoCollapse?: boolean;
}

function useWidth(element: React.RefObject<HTMLElement | null>, enabled: boolean): number | null {
  const [width, setWidth] = useState<number | null>(null);
  useEffect(() => {
    const node = element.current;
    if (!enabled || !node || typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(() => setWidth(node.getBoundingClientRect().width || null));
    observer.observe(node);
    return () => observer.disconnect();
  }, [element, enabled]);
  return width;
}

export function ExecutableBar({ builtinExecutables = [], extensionExecutables = [], size = 'md', align = 'right', autoCollapse = false }: ExecutableBarProps): ReactElement {
  const { t } = useAppTranslation();
  const bar = useRef<HTMLDivElement>(null);
  const [overflowOpen, setOverflowOpen] = useState(false);
  const all = [...builtinExecutables, ...extensionExecutables];
  const px = BUTTON_SIZES[size];
  const width = useWidth(bar, autoCollapse);
  const visible = autoCollapse ? visibleButtonCount(all.length, width, px, px) : all.length;
  const hidden = all.slice(visible);
  // Nothing left to fold: an open overflow closes.
  useEffect(() => {
    if (hidden.length === 0 && overflowOpen) setOverflowOpen(false);
  }, [hidden.length, overflowOpen]);
  const button = ({ id, ...props }: BarExecutable) => <ExecutableButton key={id} size={size} {...props} />;
  return (
    <div
      ref={bar}
      className="executable-bar"
      data-align={align}
      style={{ display: 'flex', alignItems: 'center', gap: BAR_GAP, justifyContent: align === 'right' ? 'flex-end' : 'flex-start', minWidth: 0, flex: 1, position: 'relative' }}
    >
      {all.slice(0, visible).map(button)}
      {hidden.length > 0 && (
        <button
          type="button"
          className="executable-bar-overflow"
          aria-label={t('executableBar.more', { defaultValue: 'More actions' })}
          title={t('executableBar.more', { defaultValue: 'More actions' })}
          aria-expanded={overflowOpen}
          style={{ width: px, height: px }}
          onClick={() => setOverflowOpen((open) => !open)}
        >
          <NamedIconView name="MoreHorizontal" size={Math.round(px * 0.6)} />
        </button>
      )}
      {overflowOpen && hidden.length > 0 && (
        <div
          className="executable-bar-popup"
          data-capsule-portal
          role="menu"
          style={{ position: 'absolute', top: '100%', right: align === 'right' ? 0 : undefined, display: 'flex', flexDirection: 'column', gap: BAR_GAP, zIndex: 10 }}
        >
          {hidden.map(button)}
        </div>
      )}
    </div>
  );
}
