// Manual moves and interactions reach the smart-follow controller of the
// main window: directly there, as events from every other window.
import { currentWindowLabel, emitTo, listen } from '../../host';
import type { SmartFollowController } from './smart-follow-controller';

export const MANUAL_MOVE_EVENT = 'smart-follow:manual-move';
export const INTERACTION_EVENT = 'smart-follow:interaction';

let mainController: SmartFollowController | null = null;

const inMain = () => currentWindowLabel() === 'main';

export function reportManualMove(): void {
  if (inMain() && mainController) {
    void mainController.markManualMove();
    return;
  }
  emitTo('main', MANUAL_MOVE_EVENT, {}).catch((error) => console.warn('[smart-follow] failed to report manual move', error));
}

export function reportInteraction(kind: string, active: boolean, token: string): void {
  if (inMain() && mainController) {
    mainController.setInteractionActive(kind, active, token);
    return;
  }
  emitTo('main', INTERACTION_EVENT, { kind, active, token }).catch((error) =>
    console.warn('[smart-follow] failed to report interaction', error),
  );
}

/** In the main window: routes both events to its controller (once). */
export async function installSmartFollowSignals(controller: SmartFollowController): Promise<void> {
  if (mainController) return;
  mainController = controller;
  try {
    await listen(MANUAL_MOVE_EVENT, () => void controller.markManualMove());
    await listen<{ kind?: string; active?: boolean; token?: string } | null>(INTERACTION_EVENT, ({ payload }) => {
      if (!payload || typeof payload.kind !== 'string') return;
      controller.setInteractionActive(payload.kind, payload.active === true, payload.token);
    });
  } catch (error) {
    console.warn('[smart-follow] failed to install signal listener', error);
  }
}
