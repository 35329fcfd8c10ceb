// Shared interface components of every page.
import '../shell.css';
export { cn } from './cn';
export { Button, buttonClassName, type ButtonProps, type ButtonSize, type ButtonVariant } from './Button';
export { AppButton, type AppButtonProps, type AppButtonSize, type AppButtonVariant } from './AppButton';
export { IconButton, ICON_BUTTON_PIXELS, type IconButtonProps, type IconButtonSize, type IconButtonTone } from './IconButton';
export { AppTooltip, TooltipProvider, TOOLTIP_DELAY, type AppTooltipProps } from './tooltip';
export {
  WindowControlButton,
  WindowCloseButton,
  WindowControlsGroup,
  runWithPointerEventsOff,
  type WindowControl,
  type WindowControlsGroupProps,
} from './window-controls';
export { AppCheckbox, type AppCheckboxProps } from './AppCheckbox';
export { AppSwitch, type AppSwitchProps } from './AppSwitch';
export { AppTabs, type AppTab, type AppTabsProps } from './AppTabs';
export {
  AppDisclosureRow,
  SettingsCard,
  SettingRow,
  SettingsDivider,
  StatusMessage,
  PageHeader,
  type StatusLevel,
} from './settings-layout';
export { useCopyToClipboard, isRecentOwnWrite, recordOwnWrite, copyText, OWN_WRITE_MEMORY_MS } from './clipboard';
export {
  flashHighlight,
  HighlightFlashOverlay,
  prefersReducedMotion,
  scrollBehaviour,
  FLASH_DURATION_MS,
  type FlashTone,
} from './highlight-flash';
export { installRadixPopperPositionLock } from './popper-position-lock';
export { useAppTranslation } from '../i18n';
export { ProcessPicker, executableName, type ProcessPickerProps, type RunningProcessInfo } from './ProcessPicker';
export { NumberField, readNumberEntry, type NumberEntry, type NumberFieldProps } from './NumberField';
