// The main window's reveal after its page has mounted. The window stays in
// the tray when the user's start-hidden setting is on, and when the host
// decided to keep it hidden for an autostart launch; otherwise it is shown,
// put back on the taskbar and focused.
import { currentWindow, invoke } from '../../host';
import { storeGet } from '../store/settings-store';
import { msSincePageLoad } from './step-log';

export interface StartHiddenDecision {
  shouldHide: boolean;
  launchedByAutostart: boolean;
  startHiddenSetting: boolean;
  source: 'autostart' | 'setting' | 'none';
}

export const START_HIDDEN_DECISION_COMMAND = 'plugin:velnor|start_hidden_decision';

/** The host's start-hidden decision; a failed call counts as "do not hide". */
export async function askHostStartHiddenDecision(): Promise<StartHiddenDecision | null> {
  try {
    return await invoke<StartHiddenDecision>(START_HIDDEN_DECISION_COMMAND);
  } catch (error) {
    console.warn('[bootstrap:/] start-hidden decision unavailable, showing the window:', error);
    return null;
  }
}

/** Why the main window stays hidden, or null when it is shown. */
export async function startHiddenReason(): Promise<string | null> {
  if (storeGet('app.startHidden') === true) return 'start-hidden';
  const decision = await askHostStartHiddenDecision();
  if (decision?.shouldHide && decision.launchedByAutostart) return 'autostart';
  return null;
}

export async function restoreMainWindow(): Promise<void> {
  try {
    const reason = await startHiddenReason();
    if (reason) {
      console.info(`[bootstrap:/] ${reason}, skipping win.show()`);
      return;
    }
    const win = currentWindow();
    await win.show();
    await win.setSkipTaskbar(false);
    await win.setFocus();
    console.info(`[bootstrap:/] window visible @ ${msSincePageLoad()}ms`);
  } catch (error) {
    console.error('restoreMainWindow failed:', error);
  }
}
