import { cn } from './cn';

export interface AppSwitchProps {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  disabled?: boolean;
  'aria-label'?: string;
  id?: string;
}

/** An on/off switch. */
export function AppSwitch({ checked, onCheckedChange, disabled, id, ...props }: AppSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      id={id}
      aria-checked={checked}
      aria-label={props['aria-label']}
      disabled={disabled}
      data-state={checked ? 'checked' : 'unchecked'}
      className={cn('vl-switch')}
      onClick={() => onCheckedChange(!checked)}
    >
      <span className="vl-switch__thumb" />
    </button>
  );
}
