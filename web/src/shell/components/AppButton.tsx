import type { ButtonHTMLAttributes, Ref } from 'react';
import { cn } from './cn';
import type { ButtonVariant } from './Button';

export type AppButtonSize = 'xs' | 'sm' | 'default' | 'lg' | 'icon' | 'icon-sm' | 'icon-lg';
export type AppButtonVariant = ButtonVariant | 'success' | 'warning';

export interface AppButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  size?: AppButtonSize;
  variant?: AppButtonVariant;
  type?: 'button' | 'submit' | 'reset';
  ref?: Ref<HTMLButtonElement>;
}

export function AppButton({ size = 'sm', variant = 'default', type, className, ...props }: AppButtonProps) {
  return (
    <button
      type={type === 'submit' || type === 'reset' ? type : 'button'}
      className={cn('vl-button', 'vl-app-button', `vl-button--${variant}`, `vl-button-size--${size}`, className)}
      {...props}
    />
  );
}
