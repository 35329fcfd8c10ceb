// Building blocks of settings pages: disclosure rows, cards, rows, dividers,
// status messages and section headers.
import { AlertTriangle, CheckCircle2, ChevronDown, ChevronRight, Info } from 'lucide-react';
import { useId, useState, type ReactNode } from 'react';
import { cn } from './cn';

export interface AppDisclosureRowProps {
  open: boolean;
  onToggle: () => void;
  indicator?: 'chevron-right' | 'chevron-down';
  size?: 'sm' | 'md' | 'section';
  layout?: 'contained' | 'full-bleed';
  trailing?: ReactNode;
  controls?: string;
  children: ReactNode;
}

export function AppDisclosureRow({
  open,
  onToggle,
  indicator = 'chevron-right',
  size = 'md',
  layout = 'contained',
  trailing,
  controls,
  children,
}: AppDisclosureRowProps) {
  const Chevron = indicator === 'chevron-right' ? ChevronRight : ChevronDown;
  return (
    <button
      type="button"
      aria-expanded={open}
      aria-controls={controls}
      data-state={open ? 'open' : 'closed'}
      className={cn('vl-disclosure', `vl-disclosure--${size}`, `vl-disclosure--${layout}`, `vl-disclosure--${indicator}`)}
      onClick={onToggle}
    >
      <Chevron size={16} className="vl-disclosure__chevron" aria-hidden />
      <span className="vl-disclosure__label">{children}</span>
      {trailing !== undefined && <span className="vl-disclosure__trailing">{trailing}</span>}
    </button>
  );
}

export interface SettingsCardProps {
  title?: ReactNode;
  icon?: ReactNode;
  description?: ReactNode;
  headerRight?: ReactNode;
  compact?: boolean;
  collapsible?: boolean;
  defaultOpen?: boolean;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  bleed?: boolean;
  className?: string;
  children?: ReactNode;
  'data-testid'?: string;
}

export function SettingsCard(props: SettingsCardProps) {
  const { title, icon, description, headerRight, compact, collapsible, defaultOpen = true, bleed, className, children } = props;
  const [ownOpen, setOwnOpen] = useState(defaultOpen);
  const bodyId = useId();
  const open = props.open ?? ownOpen;
  const toggle = () => {
    const next = !open;
    if (props.open === undefined) setOwnOpen(next);
    props.onOpenChange?.(next);
  };
  const heading = (
    <span className="vl-card__heading">
      {icon && <span className="vl-card__icon">{icon}</span>}
      <span>
        <span className="vl-card__title">{title}</span>
        {description && <span className="vl-card__description">{description}</span>}
      </span>
    </span>
  );
  return (
    <section className={cn('vl-card', compact && 'vl-card--compact', className)} data-testid={props['data-testid']}>
      {collapsible ? (
        <AppDisclosureRow open={open} onToggle={toggle} layout="full-bleed" size="section" trailing={headerRight} controls={bodyId}>
          {heading}
        </AppDisclosureRow>
      ) : (
        (title || headerRight) && (
          <header className="vl-card__header">
            {heading}
            {headerRight}
          </header>
        )
      )}
      <div
        id={bodyId}
        className={cn('vl-card__body', bleed && 'vl-card__body--bleed', collapsible && 'vl-card__body--collapsible')}
        data-state={open ? 'open' : 'closed'}
        aria-hidden={(collapsible && !open) || undefined}
        inert={(collapsible && !open) || undefined}
      >
        <div className="vl-card__body-inner">{children}</div>
      </div>
    </section>
  );
}

export interface SettingRowProps {
  label: ReactNode;
  icon?: ReactNode;
  description?: ReactNode;
  control?: ReactNode;
  className?: string;
  id?: string;
}

export function SettingRow({ label, icon, description, control, className, id }: SettingRowProps) {
  return (
    <div className={cn('vl-setting-row', className)} id={id}>
      <div className="vl-setting-row__text">
        <div className="vl-setting-row__label">
          {icon}
          {label}
        </div>
        {description && <div className="vl-setting-row__description">{description}</div>}
      </div>
      {control !== undefined && <div className="vl-setting-row__control">{control}</div>}
    </div>
  );
}

export function SettingsDivider() {
  return <hr className="vl-divider" />;
}

export type StatusLevel = 'success' | 'error' | 'warning' | 'info';

const STATUS_ICONS = { success: CheckCircle2, error: AlertTriangle, warning: AlertTriangle, info: Info };

export function StatusMessage({ level, message }: { level: StatusLevel; message: ReactNode }) {
  const Icon = STATUS_ICONS[level];
  return (
    <div className={cn('vl-status', `vl-status--${level}`)} role={level === 'error' ? 'alert' : 'status'}>
      <Icon size={14} aria-hidden />
      <span>{message}</span>
    </div>
  );
}

export interface PageHeaderProps {
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  icon?: ReactNode;
}

export function PageHeader({ title, description, action, icon }: PageHeaderProps) {
  return (
    <div className="vl-page-header">
      <div className="vl-page-header__row">
        {icon && <span className="vl-page-header__icon">{icon}</span>}
        <h2 className="vl-page-header__title">{title}</h2>
        {action && <div className="vl-page-header__action">{action}</div>}
      </div>
      {description && <p className={cn('vl-page-header__description', icon ? 'vl-page-header__description--indented' : undefined)}>{description}</p>}
    </div>
  );
}
