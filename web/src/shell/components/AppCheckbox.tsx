import * as Checkbox from '@radix-ui/react-checkbox';
import { Check, Minus } from 'lucide-react';
import { cn } from './cn';

export type AppCheckboxProps = Checkbox.CheckboxProps;

/** A 16 px box; forms see it as a native check box. */
export function AppCheckbox({ className, ...props }: AppCheckboxProps) {
  return (
    <Checkbox.Root className={cn('vl-checkbox', className)} {...props}>
      <Checkbox.Indicator className="vl-checkbox__indicator">
        {props.checked === 'indeterminate' ? <Minus size={12} /> : <Check size={12} />}
      </Checkbox.Indicator>
    </Checkbox.Root>
  );
}
