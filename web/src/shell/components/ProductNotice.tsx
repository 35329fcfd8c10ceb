// A notice of the product: a title with a severity icon, an optional
// description and pill-button actions. Placement "page-block" centres it in
// the page, at least 8 rem high.
import { AlertCircle, AlertTriangle, CheckCircle2, Info, type LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { cn } from './cn';

export type NoticeSeverity = 'error' | 'warning' | 'info' | 'success';

export interface NoticeAction {
  id: string;
  label: string;
  icon?: LucideIcon;
  disabled?: boolean;
}

export interface ProductNoticeModel {
  id: string;
  title: string;
  description?: ReactNode;
  severity: NoticeSeverity;
  placement: 'page-block' | 'inline' | 'toast';
  lifecycle: 'persistent' | 'automatic';
  primaryAction?: NoticeAction;
  secondaryAction?: NoticeAction;
  dismissAction?: NoticeAction;
  diagnosticCopy?: string;
}

const ICONS: Record<NoticeSeverity, LucideIcon> = { error: AlertCircle, warning: AlertTriangle, info: Info, success: CheckCircle2 };

export function ProductNotice({ notice, onAction }: { notice: ProductNoticeModel; onAction?: (actionId: string) => void }) {
  const Icon = ICONS[notice.severity];
  const actions = [notice.primaryAction, notice.secondaryAction, notice.dismissAction].filter((a): a is NoticeAction => !!a);
  return (
    <div
      role={notice.severity === 'error' ? 'alert' : 'status'}
      data-notice-id={notice.id}
      className={cn('vl-product-notice', `vl-product-notice--${notice.placement}`, `vl-tone--${notice.severity}`)}
      style={notice.placement === 'page-block' ? { minHeight: '8rem' } : undefined}
    >
      <Icon aria-hidden size={20} />
      <div className="vl-product-notice__title">{notice.title}</div>
      {notice.description ? <div className="vl-product-notice__description">{notice.description}</div> : null}
      {actions.length > 0 ? (
        <div className="vl-product-notice__actions">
          {actions.map((action) => {
            const ActionIcon = action.icon;
            return (
              <button
                key={action.id}
                type="button"
                className="vl-pill-button"
                disabled={action.disabled}
                onClick={() => onAction?.(action.id)}
              >
                {ActionIcon ? <ActionIcon aria-hidden size={14} /> : null}
                {action.label}
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}
