// A row of text tabs whose underline glides to the active one.
import { useLayoutEffect, useRef, useState } from 'react';
import { cn } from './cn';

export interface AppTab<K extends string = string> {
  key: K;
  label: string;
}

export interface AppTabsProps<K extends string> {
  tabs: readonly AppTab<K>[];
  active: K;
  onChange: (key: K) => void;
  /** Tabs that share an id share one underline element. */
  layoutId?: string;
  className?: string;
}

export function AppTabs<K extends string>({ tabs, active, onChange, layoutId, className }: AppTabsProps<K>) {
  const buttons = useRef(new Map<K, HTMLButtonElement>());
  const [underline, setUnderline] = useState<{ left: number; width: number } | null>(null);

  useLayoutEffect(() => {
    const button = buttons.current.get(active);
    if (button) setUnderline({ left: button.offsetLeft, width: button.offsetWidth });
  }, [active, tabs]);

  return (
    <div role="tablist" className={cn('vl-tabs', className)} data-layout-id={layoutId}>
      {tabs.map((tab) => (
        <button
          key={tab.key}
          ref={(element) => {
            if (element) buttons.current.set(tab.key, element);
            else buttons.current.delete(tab.key);
          }}
          type="button"
          role="tab"
          aria-selected={tab.key === active}
          data-state={tab.key === active ? 'active' : 'inactive'}
          className="vl-tabs__tab"
          onClick={() => tab.key !== active && onChange(tab.key)}
        >
          {tab.label}
        </button>
      ))}
      {underline && (
        <span className="vl-tabs__underline" aria-hidden style={{ transform: `translateX(${underline.left}px)`, width: underline.width }} />
      )}
    </div>
  );
}
