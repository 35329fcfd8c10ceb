// One shortcut of the wizard: the executable's name and description and the
// recorder bound to `shortcuts.bindings`.
import { useEffect, useReducer } from 'react';
import { ShortcutRecorder, type ShortcutActions } from '../../shortcuts/page/ShortcutRecorder';
import { useAppTranslation } from '../i18n';
import { SHORTCUT_EXECUTABLES, type ShortcutKey } from './progress';
import type { SetupWizardServices } from './services';

export interface ShortcutRowProps {
  shortcut: ShortcutKey;
  bindings: Record<string, string>;
  services: SetupWizardServices;
  disabled?: boolean;
  /** A shortcut was set or cleared. */
  onChanged: (key: ShortcutKey) => void;
}

export function ShortcutRow({ shortcut, bindings, services, disabled, onChanged }: ShortcutRowProps) {
  const { t } = useAppTranslation();
  const [, catalogChanged] = useReducer((n: number) => n + 1, 0);
  useEffect(() => services.subscribeCatalog(catalogChanged), [services]);
  const id = SHORTCUT_EXECUTABLES[shortcut];
  const entry = services.executable(id);
  const text = (key: string | undefined) => (key ? t(key, { defaultValue: key }) : '');
  const nameOf = (other: string) => text(services.executable(other)?.label ?? other);
  const afterChange = (error: string | null) => {
    if (!error) onChanged(shortcut);
    return error;
  };
  const actions: ShortcutActions = {
    setKeybinding: async (target, value) => afterChange(await services.shortcuts.setKeybinding(target, value)),
    clearKeybinding: async (target) => afterChange(await services.shortcuts.clearKeybinding(target)),
    findConflict: (value, target) => services.shortcuts.findConflict(value, target),
    isBound: (value) => Object.values(bindings).includes(value),
    pause: () => services.shortcuts.pause(),
    resume: () => services.shortcuts.resume(),
    nameOf,
  };
  return (
    <div className="vl-wizard-shortcut" data-testid={`wizard-shortcut-${shortcut}`}>
      <div className="vl-wizard-shortcut__text">
        <div className="vl-wizard-shortcut__label">{text(entry?.label ?? id)}</div>
        {entry?.description ? <div className="vl-wizard-shortcut__description vl-muted">{text(entry.description)}</div> : null}
      </div>
      <ShortcutRecorder id={id} value={bindings[id] || undefined} disabled={disabled} actions={actions} />
    </div>
  );
}
