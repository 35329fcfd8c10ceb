// One clickable executable: runs it with an abort signal, shows the spinner
// only for slow runs, a success mark or message, and cancels on a second click.
import { useEffect, useRef, useState, type CSSProperties, type ReactElement } from 'react';

import { useAppTranslation } from '../../shell/i18n';
import { ExecutableButtonController, type ButtonOptions, type ButtonView } from './feedback';
import { ExecutableIcon, SuccessMark } from './ExecutableIcon';

export const BUTTON_SIZES = { sm: 20, md: 24, lg: 28, xl: 32 } as const;

export interface ExecutableButtonProps extends ButtonOptions {
  executableId?: string;
  label: string;
  icon?: string;
  fallbackIcon?: string;
  disabled?: boolean;
  unconfigured?: boolean;
  size?: keyof typeof BUTTON_SIZES;
  /** Side length in pixels for bare buttons whose host decides the size. */
  bareSizePx?: number;
  iconPx?: number;
  onPointerEnter?: () => void;
  onPointerLeave?: () => void;
}

export function ExecutableButton(props: ExecutableButtonProps): ReactElement {
  const { t } = useAppTranslation();
  const [view, setView] = useState<ButtonView>({ status: 'idle', running: false, message: null, resetting: false });
  const controller = useRef<ExecutableButtonController | null>(null);
  if (!controller.current) controller.current = new ExecutableButtonController(props, setView);
  controller.current.setOptions(props);
  useEffect(() => () => controller.current?.dispose(), []);

  const px = props.bareSizePx ?? BUTTON_SIZES[props.size ?? 'md'];
  const tooltip = view.message?.text ?? (view.running && props.cancellable ? t('executableButton.clickToCancel', { defaultValue: 'Click to cancel' }) : props.label);
  const style: CSSProperties = {
    width: px,
    height: px,
    cursor: view.status === 'loading' && !props.cancellable ? 'wait' : undefined,
    boxShadow: props.unconfigured && view.status !== 'loading' ? '0 0 0 2px #f59e0b' : undefined,
  };
  return (
    <button
      type="button"
      className={`executable-button status-${view.status}`}
      data-executable-id={props.executableId}
      aria-label={props.label}
      title={tooltip}
      disabled={props.disabled}
      style={style}
      onClick={() => void controller.current?.click(props.disabled)}
      onPointerEnter={props.onPointerEnter}
      onPointerLeave={props.onPointerLeave}
    >
      {view.status === 'success' && !view.message ? <SuccessMark size={props.iconPx} /> : <ExecutableIcon icon={props.icon} fallbackIcon={props.fallbackIcon} size={props.iconPx} />}
      {view.status === 'loading' && <span className="executable-button-spinner" aria-hidden="true" />}
    </button>
  );
}
