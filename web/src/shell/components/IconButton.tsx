import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';
import { cn } from './cn';
import { AppTooltip, TOOLTIP_DELAY } from './tooltip';

export type IconButtonSize = 'sm' | 'md' | 'lg' | 'xl';
export type IconButtonTone = 'neutral' | 'success' | 'warning' | 'danger' | 'info';

export const ICON_BUTTON_PIXELS: Record<IconButtonSize, { box: number; icon: number }> = {
  sm: { box: 20, icon: 12 },
  md: { box: 24, icon: 16 },
  lg: { box: 28, icon: 16 },
  xl: { box: 32, icon: 16 },
};

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'title'> {
  size?: IconButtonSize;
  tone?: IconButtonTone;
  active?: boolean;
  /** Shown as a tooltip, which stays closed after a press until the pointer leaves. */
  title?: string;
  tooltipDelay?: number;
  children: ReactNode;
  ref?: Ref<HTMLButtonElement>;
}

export function IconButton({
  size = 'md',
  tone = 'neutral',
  active = false,
  title,
  tooltipDelay = TOOLTIP_DELAY.default,
  className,
  children,
  ...props
}: IconButtonProps) {
  const button = (
    <button
      type="button"
      aria-label={props['aria-label'] ?? title}
      aria-pressed={active || undefined}
      data-active={active || undefined}
      className={cn('vl-icon-button', `vl-icon-button--${size}`, `vl-tone--${tone}`, className)}
      {...props}
    >
      {children}
    </button>
  );
  if (!title) return button;
  return (
    <AppTooltip content={title} delay={tooltipDelay} suppressAfterPress>
      {button}
    </AppTooltip>
  );
}
