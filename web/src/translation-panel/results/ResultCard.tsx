// One service's card: a header with its icon, name, badges and controls, and
// a body with the status content, the rendered result and the action row.
import { Check, ChevronDown, ChevronUp, GripVertical, History, type LucideIcon } from 'lucide-react';
import { useState, type KeyboardEvent, type ReactNode } from 'react';
import { cn } from '../../shell/components/cn';
import { ExtensionIcon } from '../../extension-host/pages/ExtensionIcon';
import { IconButton } from '../../shell/components/IconButton';
import { ActionRow, type ActionButton } from './ActionRow';
import { ResultContent, type ResultContentModel } from './ResultContent';

export interface PreferenceMenu {
  icon?: LucideIcon;
  label: string;
  items: Array<{ id: string; label: string; description?: string; checked: boolean }>;
  onSelect: (id: string) => void;
}

export interface CardModel {
  id: string;
  sourceName?: string;
  sourceNameSlot?: ReactNode;
  /** `icon` is an icon text (an extension's icon reference, a named icon, an image address). */
  sourceIcon?: { icon?: string; iconName?: string; image?: string; fallbackText: string };
  sourceStatusLabel?: string;
  modelInfo?: string;
  status?: 'idle' | 'loading' | 'done' | 'error';
  resultContent?: ResultContentModel | null;
  content?: ReactNode;
  actions?: ActionButton[];
  actionsSlot?: ReactNode;
  collapsed?: boolean;
  collapseControl?: { collapsed: boolean; collapseLabel: string; expandLabel: string; onToggle: () => void };
  cachedBadge?: { label: string; tooltip?: string; onRefresh?: () => void };
  fromHistory?: boolean;
  preferenceMenu?: PreferenceMenu;
  headerTrailing?: ReactNode;
  onHeaderClick?: () => void;
  dragHandle?: { label: string; onPointerDown: (event: React.PointerEvent) => void };
  tone?: 'neutral' | 'amber';
  portalInteractionToken?: string;
}

export interface CardHandlers {
  onActionSelect?: (cardId: string, actionId: string) => void;
  onActionContextMenu?: (cardId: string, actionId: string, point: { x: number; y: number }) => void;
  onPortalInteractionChange?: (cardId: string, token: string, open: boolean) => void;
}

function SourceIcon({ icon, name }: { icon?: CardModel['sourceIcon']; name: string }) {
  return (
    <span className="vl-card__icon" style={{ width: 20, height: 20, display: 'inline-flex', alignItems: 'center', justifyContent: 'center' }}>
      <ExtensionIcon icon={icon?.image ?? icon?.icon ?? icon?.iconName} fallbackName={icon?.fallbackText || name} size={16} />
    </span>
  );
}

export function ResultCard({ card, handlers }: { card: CardModel; handlers: CardHandlers }) {
  const [menuOpen, setMenuOpen] = useState(false);
  const token = card.portalInteractionToken ?? `result:${card.id}`;
  const headerKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      card.onHeaderClick?.();
    }
  };
  const stop = (event: { stopPropagation: () => void }) => event.stopPropagation();
  const togglePreferences = (open: boolean) => {
    setMenuOpen(open);
    handlers.onPortalInteractionChange?.(card.id, `${token}:preference`, open);
  };
  const name = card.sourceName ?? card.id;
  const badge = card.cachedBadge ?? (card.fromHistory ? { label: 'cached' } : undefined);
  const hasBody = !card.collapsed;
  const actions = card.actions ?? [];
  return (
    <div className={cn('vl-result-card', card.tone === 'amber' && 'vl-tone--warning')} data-card-id={card.id} data-status={card.status ?? 'idle'}>
      <div
        className="vl-card__header"
        role={card.onHeaderClick ? 'button' : undefined}
        tabIndex={card.onHeaderClick ? 0 : undefined}
        aria-expanded={card.collapseControl ? !card.collapseControl.collapsed : undefined}
        onClick={card.onHeaderClick}
        onKeyDown={card.onHeaderClick ? headerKey : undefined}
        style={{ display: 'flex', alignItems: 'center', gap: 6 }}
      >
        {card.dragHandle ? (
          <button
            type="button"
            className="vl-card__grip"
            aria-label={card.dragHandle.label}
            onClick={stop}
            onPointerDown={(event) => {
              event.stopPropagation();
              if (event.button === 0) card.dragHandle!.onPointerDown(event);
            }}
          >
            <GripVertical size={12} aria-hidden />
          </button>
        ) : null}
        <SourceIcon icon={card.sourceIcon} name={name} />
        <span className="vl-card__name" style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', flex: 1 }} onClick={card.sourceNameSlot ? stop : undefined}>
          {card.sourceNameSlot ?? name}
        </span>
        {card.sourceStatusLabel ? <span className="vl-chip vl-tone--warning">{card.sourceStatusLabel}</span> : null}
        {badge ? (
          <span onClick={stop}>
            <IconButton size="sm" title={badge.tooltip ?? badge.label} aria-label={badge.label} onClick={badge.onRefresh}>
              <History size={12} aria-hidden />
            </IconButton>
          </span>
        ) : null}
        {card.preferenceMenu ? (
          <span onClick={stop} style={{ position: 'relative' }}>
            <IconButton size="sm" title={card.preferenceMenu.label} aria-label={card.preferenceMenu.label} aria-expanded={menuOpen} onClick={() => togglePreferences(!menuOpen)}>
              {card.preferenceMenu.icon ? <card.preferenceMenu.icon size={12} aria-hidden /> : <ChevronDown size={12} aria-hidden />}
            </IconButton>
            {menuOpen ? (
              <div role="menu" className="vl-card__menu" style={{ position: 'absolute', right: 0, zIndex: 10 }}>
                {card.preferenceMenu.items.map((item) => (
                  <button
                    key={item.id}
                    type="button"
                    role="menuitemcheckbox"
                    aria-checked={item.checked}
                    title={item.description}
                    onClick={() => {
                      togglePreferences(false);
                      card.preferenceMenu!.onSelect(item.id);
                    }}
                  >
                    {item.checked ? <Check size={12} aria-hidden /> : null} {item.label}
                  </button>
                ))}
              </div>
            ) : null}
          </span>
        ) : null}
        {card.collapseControl ? (
          <span onClick={stop}>
            <IconButton
              size="sm"
              title={card.collapseControl.collapsed ? card.collapseControl.expandLabel : card.collapseControl.collapseLabel}
              aria-label={card.collapseControl.collapsed ? card.collapseControl.expandLabel : card.collapseControl.collapseLabel}
              onClick={card.collapseControl.onToggle}
            >
              {card.collapseControl.collapsed ? <ChevronDown size={12} aria-hidden /> : <ChevronUp size={12} aria-hidden />}
            </IconButton>
          </span>
        ) : null}
        {card.headerTrailing ? <span onClick={stop}>{card.headerTrailing}</span> : null}
      </div>
      {card.modelInfo ? <div className="vl-card__model">{card.modelInfo}</div> : null}
      {hasBody ? (
        <div className="vl-card__body transition-grow">
          {card.content}
          {card.resultContent ? <ResultContent model={card.resultContent} /> : null}
          {actions.length > 0 || card.actionsSlot ? (
            <div className="vl-card__actions" style={{ display: 'flex', alignItems: 'center' }}>
              <ActionRow
                actions={actions}
                interactionToken={`${token}:actions`}
                onSelect={(id) => handlers.onActionSelect?.(card.id, id)}
                onContextMenu={handlers.onActionContextMenu ? (id, point) => handlers.onActionContextMenu!(card.id, id, point) : undefined}
                onInteraction={(t, open) => handlers.onPortalInteractionChange?.(card.id, t, open)}
              />
              {card.actionsSlot}
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
