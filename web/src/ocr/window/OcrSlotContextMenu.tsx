// The context menu of an action in the OCR window's bottom bar: remove it from
// the slot, and for a service's capability open that capability's settings.
import { useEffect, useState, type MouseEvent, type ReactNode } from 'react';
import { commandBus } from '../../command-bus';
import { invoke } from '../../host';
import { surfaceBindings } from '../../executables';
import { parseCapabilityRefKey } from '../../shell/instances/refs';
import { useAppTranslation } from '../../shell/i18n';
import type { BarExecutable } from '../../executables/ui/ExecutableBar';

interface Opened {
  binding: string;
  capabilityRef: string | null;
  x: number;
  y: number;
}

const CAPABILITY_PREFIX = 'capability-instance:';

/** The capability reference a binding id names, when it binds a capability instance. */
export function capabilityRefOfBinding(bindingId: string, slotId: string): string | null {
  const rest = bindingId.startsWith(`${slotId}:`) ? bindingId.slice(slotId.length + 1) : '';
  return rest.startsWith(CAPABILITY_PREFIX) ? rest.slice(CAPABILITY_PREFIX.length) : null;
}

async function openCapabilitySettings(capabilityRef: string): Promise<void> {
  const parsed = parseCapabilityRefKey(capabilityRef);
  await commandBus.execute('window.openExtensionSettings', {
    instanceId: parsed?.ownerType === 'service' ? parsed.ownerId : capabilityRef,
    highlightCapabilityRef: capabilityRef,
  });
  await invoke('show_main_window');
}

export function OcrSlotContextMenu({ slotId, actions, children }: { slotId: string; actions: BarExecutable[]; children: ReactNode }) {
  const { t } = useAppTranslation();
  const [opened, setOpened] = useState<Opened | null>(null);

  useEffect(() => {
    if (!opened) return;
    const close = () => setOpened(null);
    window.addEventListener('pointerdown', close);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('pointerdown', close);
      window.removeEventListener('blur', close);
    };
  }, [opened]);

  const onContextMenu = (event: MouseEvent) => {
    const executableId = (event.target as Element).closest('[data-executable-id]')?.getAttribute('data-executable-id');
    const action = executableId ? actions.find((a) => a.executableId === executableId) : undefined;
    if (!action) return;
    event.preventDefault();
    setOpened({ binding: action.id, capabilityRef: capabilityRefOfBinding(action.id, slotId), x: event.clientX, y: event.clientY });
  };
  const run = (task: () => Promise<void>, line: string) => {
    setOpened(null);
    task().catch((error) => console.error(line, error));
  };

  return (
    <div className="ocr-slot" onContextMenu={onContextMenu}>
      {children}
      {opened && (
        <div role="menu" className="ocr-menu__list ocr-slot__menu" style={{ position: 'fixed', left: opened.x, bottom: window.innerHeight - opened.y }} onPointerDown={(e) => e.stopPropagation()}>
          <button type="button" role="menuitem" onClick={() => run(() => surfaceBindings.unassign(opened.binding), '[ocr] remove slot action failed:')}>
            {t('executableButton.removeFromHere')}
          </button>
          {opened.capabilityRef && (
            <button type="button" role="menuitem" onClick={() => run(() => openCapabilitySettings(opened.capabilityRef!), '[ocr] open capability settings failed:')}>
              {t('common.action.settings')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
