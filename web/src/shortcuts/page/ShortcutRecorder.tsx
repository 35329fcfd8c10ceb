// The field that records one executable's shortcut (keys, mouse buttons,
// modifier clicks) and the one that records a modifier gesture.
import { useEffect, useRef, useState, type ReactElement } from 'react';

import { listen } from '../../host';
import { useAppTranslation } from '../../shell/components';
import { toast } from '../../shell/notify';
import { GESTURE_SLOTS, type GestureSlot } from '../gestures';
import { isMouseShortcut } from '../shortcutStrings';
import {
  ALTERNATIVE_OFFER_MS,
  BACK_FORWARD_WARNING,
  displayShortcut,
  gestureSlotOfCode,
  heldModifiers,
  interceptsBackForward,
  LeftClickRecorder,
  MODIFIER_ERROR,
  MODIFIER_ERROR_MS,
  recordKey,
  SAVED_FLASH_MS,
  saveShortcut,
} from './recorder';

export interface ShortcutActions {
  setKeybinding(id: string, shortcut: string): Promise<string | null>;
  clearKeybinding(id: string): Promise<string | null>;
  findConflict(shortcut: string, id: string): string | null;
  isBound(shortcut: string): boolean;
  pause(): Promise<void>;
  resume(): Promise<void>;
  nameOf(id: string): string;
}

type State = { kind: 'idle' } | { kind: 'recording' } | { kind: 'error' } | { kind: 'conflict'; shortcut: string; other: string };

function useFlash(): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [
    on,
    () => {
      setOn(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setOn(false), SAVED_FLASH_MS);
    },
  ];
}

/** Who already holds what was recorded, with the way back to recording and the way to take it over. */
export function ConflictNotice({ name, onReRecord, onReplace }: { name: string; onReRecord: () => void; onReplace: () => void }): ReactElement {
  const { t } = useAppTranslation();
  return (
    <div role="alert" className="shortcut-recorder-conflict">
      <span>{t('inputConflict.occupied', { defaultValue: 'Used by "{{name}}"', name })}</span>
      <button type="button" onClick={onReRecord}>
        {t('inputConflict.reRecord', { defaultValue: 'Re-record' })}
      </button>
      <button type="button" onClick={onReplace}>
        {t('inputConflict.replace', { defaultValue: 'Replace' })}
      </button>
    </div>
  );
}

export function ShortcutRecorder({ id, value, disabled, actions }: { id: string; value: string | undefined; disabled?: boolean; actions: ShortcutActions }): ReactElement {
  const { t } = useAppTranslation();
  const [state, setState] = useState<State>({ kind: 'idle' });
  const [live, setLive] = useState<string[]>([]);
  const [flash, startFlash] = useFlash();
  const field = useRef<HTMLDivElement>(null);
  const errorTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const tr = (key: string, fallback: string, values: Record<string, unknown> = {}) => t(key, { defaultValue: fallback, ...values });

  const save = async (shortcut: string) => {
    setState({ kind: 'idle' });
    const outcome = await saveShortcut(id, shortcut, { ...actions, t: tr });
    if (outcome.kind === 'success') {
      toast.success(outcome.message);
      startFlash();
    } else if (outcome.kind === 'conflict') {
      toast.error(outcome.message, {
        duration: ALTERNATIVE_OFFER_MS,
        action: { label: tr('settings.shortcut.tryAlternative', 'Try alternative'), onClick: () => void save(outcome.alternative) },
      });
    } else {
      toast.error(outcome.message);
    }
  };
  const recorded = (shortcut: string) => {
    const other = actions.findConflict(shortcut, id);
    if (other) setState({ kind: 'conflict', shortcut, other });
    else void save(shortcut);
  };

  const recording = state.kind === 'recording' || state.kind === 'error';
  useEffect(() => {
    if (!recording) return;
    void actions.pause();
    const clicks = new LeftClickRecorder(recorded);
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      setLive(heldModifiers(event));
      const result = recordKey(event);
      if (result.kind === 'cancel') return setState({ kind: 'idle' });
      if (result.kind === 'clear') return void save('');
      if (result.kind === 'error') {
        setState({ kind: 'error' });
        if (errorTimer.current) clearTimeout(errorTimer.current);
        errorTimer.current = setTimeout(() => setState((s) => (s.kind === 'error' ? { kind: 'recording' } : s)), MODIFIER_ERROR_MS);
        return;
      }
      if (result.kind === 'shortcut') recorded(result.shortcut);
    };
    const onKeyUp = (event: KeyboardEvent) => setLive(heldModifiers(event));
    const onMouseDown = (event: MouseEvent) => {
      if (event.button !== 0) return;
      const held = heldModifiers(event);
      if (held.length) {
        event.preventDefault();
        clicks.click(held);
      } else if (!field.current?.contains(event.target as Node)) {
        setState({ kind: 'idle' });
      }
    };
    const stopCapture = listen<{ shortcut?: string }>('mouse-button-capture', ({ payload }) => {
      if (typeof payload?.shortcut === 'string' && payload.shortcut) recorded(payload.shortcut);
    });
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKeyUp, true);
    window.addEventListener('mousedown', onMouseDown, true);
    return () => {
      clicks.cancel();
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKeyUp, true);
      window.removeEventListener('mousedown', onMouseDown, true);
      void stopCapture.then((stop) => stop());
      setLive([]);
      void actions.resume();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [recording]);

  useEffect(() => {
    if (state.kind !== 'conflict') return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setState({ kind: 'recording' });
      else if (event.key === 'Enter') void save(state.shortcut);
      else return;
      event.preventDefault();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state]);

  const shown = recording
    ? live.length
      ? `${live.join('+')}+…`
      : tr('shortcutInput.recording', 'Press the keys…')
    : value
      ? displayShortcut(value)
      : tr('shortcut.none', 'Not set');
  return (
    <div ref={field} className="shortcut-recorder" data-state={state.kind} data-flash={flash || undefined}>
      <div
        role="button"
        tabIndex={disabled ? -1 : 0}
        aria-disabled={disabled || undefined}
        data-testid={`shortcut-field-${id}`}
        className="shortcut-recorder-field"
        onClick={() => !disabled && state.kind === 'idle' && setState({ kind: 'recording' })}
        onKeyDown={(event) => {
          if (disabled || state.kind !== 'idle') return;
          if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            setState({ kind: 'recording' });
          } else if ((event.key === 'Backspace' || event.key === 'Delete') && value) {
            event.preventDefault();
            void save('');
          }
        }}
      >
        {shown}
      </div>
      {state.kind === 'error' ? <div role="alert" className="shortcut-recorder-error">{tr('settings.shortcut.modifierRequired', MODIFIER_ERROR)}</div> : null}
      {value && interceptsBackForward(value) && isMouseShortcut(value) ? (
        <div className="shortcut-recorder-warning">{tr('settings.shortcut.backForwardWarning', BACK_FORWARD_WARNING)}</div>
      ) : null}
      {state.kind === 'conflict' ? <ConflictNotice name={actions.nameOf(state.other)} onReRecord={() => setState({ kind: 'recording' })} onReplace={() => void save(state.shortcut)} /> : null}
    </div>
  );
}

export interface GestureActions {
  slotOf(featureId: string): GestureSlot | null;
  findConflict(slot: GestureSlot, featureId: string): string | null;
  set(slot: GestureSlot, featureId: string): Promise<void>;
  clear(slot: GestureSlot): Promise<void>;
  pause(): Promise<void>;
  resume(): Promise<void>;
  nameOf(id: string): string;
}

export function GestureRecorder({ featureId, actions }: { featureId: string; actions: GestureActions }): ReactElement {
  const { t } = useAppTranslation();
  const [state, setState] = useState<{ kind: 'idle' } | { kind: 'recording' } | { kind: 'conflict'; slot: GestureSlot; other: string }>({ kind: 'idle' });
  const [, setVersion] = useState(0);
  const field = useRef<HTMLDivElement>(null);
  const slot = actions.slotOf(featureId);
  const tr = (key: string, fallback: string, values: Record<string, unknown> = {}) => t(key, { defaultValue: fallback, ...values });

  const save = async (next: GestureSlot | null) => {
    setState({ kind: 'idle' });
    try {
      if (slot) await actions.clear(slot);
      if (next) await actions.set(next, featureId);
      toast.success(next ? tr('settings.shortcut.setTo', 'Shortcut set to {{shortcut}}!', { shortcut: tr(`gestureSlotInput.slot.${next}`, next) }) : tr('settings.shortcut.cleared', 'Shortcut cleared!'));
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
    }
    setVersion((v) => v + 1);
  };

  useEffect(() => {
    if (state.kind !== 'recording') return;
    void Promise.all([actions.pause()]);
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      if (event.key === 'Escape') return setState({ kind: 'idle' });
      const next = gestureSlotOfCode(event.code);
      if (!next) return;
      const other = actions.findConflict(next, featureId);
      if (other) setState({ kind: 'conflict', slot: next, other });
      else void save(next);
    };
    const onMouseDown = (event: MouseEvent) => {
      if (!field.current?.contains(event.target as Node)) setState({ kind: 'idle' });
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onMouseDown, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onMouseDown, true);
      void actions.resume();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state.kind]);

  return (
    <div ref={field} className="gesture-recorder" data-state={state.kind}>
      <div role="button" tabIndex={0} className="shortcut-recorder-field" onClick={() => state.kind === 'idle' && setState({ kind: 'recording' })}>
        {state.kind === 'recording' ? tr('gestureSlotInput.recording', 'Press the target modifier…') : slot ? tr(`gestureSlotInput.slot.${slot}`, slot) : tr('shortcut.none', 'Not set')}
      </div>
      {slot ? (
        <button type="button" onClick={() => void save(null)}>
          {tr('shortcutInput.clear', 'Clear shortcut')}
        </button>
      ) : null}
      {state.kind === 'conflict' ? <ConflictNotice name={actions.nameOf(state.other)} onReRecord={() => setState({ kind: 'recording' })} onReplace={() => void save(state.slot)} /> : null}
    </div>
  );
}

export { GESTURE_SLOTS };
