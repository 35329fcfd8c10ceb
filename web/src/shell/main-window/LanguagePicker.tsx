// The interface-language choice: the five languages, each by its native name.
import * as Select from '@radix-ui/react-select';
import { Check, ChevronDown } from 'lucide-react';
import { APP_UI_LANGUAGES, nativeLanguageName, type AppUiLanguage } from '../i18n';

export interface LanguagePickerProps {
  value: AppUiLanguage;
  onChange: (language: AppUiLanguage) => void;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  label: string;
}

export function LanguagePicker({ value, onChange, open, onOpenChange, label }: LanguagePickerProps) {
  return (
    <Select.Root value={value} onValueChange={(next) => onChange(next as AppUiLanguage)} open={open} onOpenChange={onOpenChange}>
      <Select.Trigger className="vl-select" aria-label={label} data-testid="language-picker">
        <Select.Value>{nativeLanguageName(value)}</Select.Value>
        <Select.Icon>
          <ChevronDown size={14} />
        </Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content className="vl-select-content" position="popper" sideOffset={4}>
          <Select.Viewport>
            {APP_UI_LANGUAGES.map((language) => (
              <Select.Item key={language} value={language} className="vl-select-item">
                <Select.ItemText>{nativeLanguageName(language)}</Select.ItemText>
                <Select.ItemIndicator className="vl-select-item__check">
                  <Check size={12} />
                </Select.ItemIndicator>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}
