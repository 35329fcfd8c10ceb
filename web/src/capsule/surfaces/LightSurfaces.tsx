// The light window's message, tray-menu and workflow-prompt surfaces.
import { AlertTriangle, CheckCircle2, Info, XCircle } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type FormEvent, type ReactElement } from 'react';
import { useStore } from 'zustand';

import { version as appVersion } from '../../../package.json';
import { useAppTranslation } from '../../shell/components';
import type { ToastLevel } from '../../translation-panel/toast/toast-store';
import { lightWindowMachine } from '../machine';
import { answerPrompt, busPrompt, initialPromptValue, promptInputKind, promptKey, watchActivePrompt, type PromptBus, type PromptView } from './prompt-form';
import { toastController, type ToastController } from './toast';
import { trayPopupController, type TrayItem, type TrayPopupController } from './tray-popup';
import { PROMPT_WIDTH } from '../placement';
import './surfaces.css';

const LEVEL_ICONS: Record<ToastLevel, typeof Info> = { success: CheckCircle2, error: XCircle, warning: AlertTriangle, info: Info };

export function ToastSurface({ controller = toastController }: { controller?: ToastController }): ReactElement | null {
  const { t } = useAppTranslation();
  const view = useStore(controller.store, (s) => s.view);
  const bubble = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!view || view.leaving) return;
    const box = bubble.current?.getBoundingClientRect();
    void controller.place(box && box.width > 0 ? { width: box.width, height: box.height } : null);
  }, [view, controller]);
  if (!view) return null;
  const Icon = LEVEL_ICONS[view.payload.level] ?? Info;
  const held = () => !!bubble.current && (bubble.current.matches(':hover') || bubble.current.contains(document.activeElement));
  return (
    // Fixed at the window's corner so the (empty) capsule frame never pushes it.
    <div className="light-toast-layer" style={{ position: 'fixed', left: 0, top: 0, padding: 6 }}>
      <div
        ref={bubble}
        role={view.payload.level === 'error' ? 'alert' : 'status'}
        data-testid="light-toast"
        data-level={view.payload.level}
        data-leaving={view.leaving || undefined}
        className={`light-toast light-toast-${view.payload.level}${view.payload.level === 'error' ? ' light-toast-shake' : ''}`}
        style={{ minWidth: 192, maxWidth: 360, display: 'inline-flex', alignItems: 'flex-start', gap: 8 }}
        onPointerEnter={() => controller.hold(held)}
        onFocus={() => controller.hold(held)}
      >
        <Icon size={16} aria-hidden="true" />
        <span className="light-toast-message" style={{ display: '-webkit-box', WebkitLineClamp: 3, WebkitBoxOrient: 'vertical', overflow: 'hidden' }}>
          {view.payload.message}
        </span>
        {view.payload.copyText ? (
          <button type="button" className="light-toast-copy" onClick={() => void controller.copy()}>
            {t('common.action.copy', { defaultValue: 'Copy' })}
          </button>
        ) : null}
      </div>
    </div>
  );
}

const TRAY_ITEMS: Array<[TrayItem, string, string] | 'separator'> = [
  ['translate', 'tray.translate', 'Open Panel'],
  ['showPanel', 'tray.showPanel', 'Show Main Panel'],
  ['history', 'tray.history', 'History'],
  ['capsule', 'tray.capsule', 'Velnor Capsule'],
  'separator',
  ['preferences', 'tray.preferences', 'Preferences'],
  'separator',
  ['quit', 'tray.quit', 'Quit'],
];

export function TrayPopupSurface({ controller = trayPopupController }: { controller?: TrayPopupController }): ReactElement | null {
  const { t } = useAppTranslation();
  const payload = useStore(controller.store, (s) => s.payload);
  const frame = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const node = frame.current;
    if (!payload || !node) return;
    const measure = () => controller.measured(node.getBoundingClientRect().bottom);
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(node);
    const onBlur = () => controller.blurred();
    const onFocus = () => controller.focused();
    window.addEventListener('blur', onBlur);
    window.addEventListener('focus', onFocus);
    return () => {
      observer?.disconnect();
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('focus', onFocus);
    };
  }, [payload, controller]);
  if (!payload) return null;
  return (
    <div ref={frame} className="tray-popup" role="menu" data-testid="tray-popup" style={{ position: 'fixed', left: 0, top: 0, width: 200 }}>
      <div className="tray-popup-header">
        <img src="/brand-mark-light.png" alt="" width={20} height={20} />
        <span>{t('brandIdentity.displayName', { defaultValue: 'Velnor' })}</span>
        {appVersion ? <span className="tray-popup-version">{`v${appVersion} Beta`}</span> : null}
      </div>
      {TRAY_ITEMS.map((item, index) =>
        item === 'separator' ? (
          <div key={`sep-${index}`} role="separator" className="tray-popup-separator" />
        ) : (
          <button
            key={item[0]}
            type="button"
            role="menuitem"
            className={item[0] === 'quit' ? 'tray-popup-item tray-popup-item-danger' : 'tray-popup-item'}
            onClick={() => void controller.choose(item[0])}
          >
            {t(item[1], { defaultValue: item[2] })}
          </button>
        ),
      )}
    </div>
  );
}

function PromptInput({ prompt, value, onChange }: { prompt: PromptView; value: unknown; onChange: (v: unknown) => void }): ReactElement {
  const kind = promptInputKind(prompt);
  if (kind === 'select') {
    const options = prompt.validation?.options ?? [];
    const index = Math.max(0, options.findIndex((o) => JSON.stringify(o.value) === JSON.stringify(value)));
    return (
      <select aria-label={prompt.label} value={String(index)} onChange={(e) => onChange(options[Number(e.target.value)]?.value)}>
        {options.map((o, i) => (
          <option key={i} value={String(i)}>
            {o.label ?? String(o.value)}
          </option>
        ))}
      </select>
    );
  }
  if (kind === 'checkbox') return <input type="checkbox" aria-label={prompt.label} checked={value === true} onChange={(e) => onChange(e.target.checked)} />;
  if (kind === 'number')
    return <input type="number" aria-label={prompt.label} value={value === null || value === undefined ? '' : String(value)} onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)} />;
  return <input type="text" aria-label={prompt.label} value={value === null || value === undefined ? '' : String(value)} onChange={(e) => onChange(e.target.value)} autoFocus />;
}

export function WorkflowPromptSurface({ bus = busPrompt }: { bus?: PromptBus }): ReactElement {
  const { t } = useAppTranslation();
  const [prompt, setPrompt] = useState<PromptView | null>(null);
  const [value, setValue] = useState<unknown>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(
    () =>
      watchActivePrompt(bus, (next) => {
        setPrompt(next);
        setValue(next ? initialPromptValue(next) : null);
        setError(null);
      }),
    [bus],
  );
  const key = promptKey(prompt);
  const send = async (action: 'submit' | 'cancel') => {
    if (!prompt) return;
    const message = await answerPrompt(bus, prompt, action, value);
    if (promptKey(prompt) !== key) return;
    setError(message ? t(message, { defaultValue: t('workflow.prompt.invalidValue', { defaultValue: 'Enter a valid value' }) }) : null);
  };
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    void send('submit');
  };
  return (
    <form
      className="workflow-prompt-form"
      data-testid="workflow-prompt"
      style={{ maxWidth: PROMPT_WIDTH, width: `calc(100% - 24px)` }}
      onSubmit={onSubmit}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          void send('cancel');
        }
      }}
    >
      {prompt ? (
        <>
          <label className="workflow-prompt-label">{prompt.label}</label>
          <PromptInput prompt={prompt} value={value} onChange={setValue} />
          {error ? (
            <div role="alert" className="workflow-prompt-error">
              {error}
            </div>
          ) : null}
          <div className="workflow-prompt-actions">
            <button type="button" onClick={() => void send('cancel')}>
              {t('workflow.prompt.cancel', { defaultValue: 'Cancel' })}
            </button>
            <button type="submit">{t('workflow.prompt.continue', { defaultValue: 'Continue' })}</button>
          </div>
        </>
      ) : null}
    </form>
  );
}

const subscribeMachine = (fn: () => void) => lightWindowMachine.subscribe(fn);
const machineState = () => lightWindowMachine.state;

/** The three surfaces as the machine's mode asks: the toast always mounted, the others in their mode. */
export function LightSurfaces(): ReactElement {
  const mode = useSyncExternalStore(subscribeMachine, machineState);
  return (
    <>
      <ToastSurface />
      {mode === 'tray-popup' ? <TrayPopupSurface /> : null}
      {mode === 'workflow-prompt' ? <WorkflowPromptSurface /> : null}
    </>
  );
}
