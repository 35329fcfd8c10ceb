// Chooses a named icon for an executable or a group.
import { useState, type ReactElement } from 'react';

import { useAppTranslation } from '../../shell/components';
import { ExecutableIcon, NamedIconView } from './ExecutableIcon';
import { CHOOSABLE_ICONS } from './icon-text';

export interface IconPickerProps {
  value: string | undefined;
  onChange: (icon: string) => void;
  /** Shown on the button and as the popup's name. */
  label?: string;
}

export function IconPicker({ value, onChange, label }: IconPickerProps): ReactElement {
  const { t } = useAppTranslation();
  const [open, setOpen] = useState(false);
  const name = label ?? t('executableButton.chooseIcon', { defaultValue: 'Choose icon' });
  return (
    <span className="icon-picker" style={{ position: 'relative', display: 'inline-block' }}>
      <button type="button" aria-label={name} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <ExecutableIcon icon={value} size={16} />
      </button>
      {open ? (
        <div role="listbox" aria-label={name} className="icon-picker-grid" style={{ position: 'absolute', zIndex: 30, display: 'grid', gridTemplateColumns: 'repeat(8, 28px)', gap: 2 }}>
          {CHOOSABLE_ICONS.map((icon) => (
            <button
              key={icon}
              type="button"
              role="option"
              aria-selected={icon === value}
              aria-label={icon}
              title={icon}
              onClick={() => {
                onChange(icon);
                setOpen(false);
              }}
            >
              <NamedIconView name={icon} size={16} />
            </button>
          ))}
        </div>
      ) : null}
    </span>
  );
}
