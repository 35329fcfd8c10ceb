// Small pieces the two start sequences share.
import { canonicalizeLangCode } from '../settings/languages';
import { initStoreSideEffects } from '../settings/side-effects';
import { storeGet } from '../store/settings-store';
import { runStartService, startService, type StartServiceName } from './start-services';
import type { StepLog } from './step-log';

/** Starts a step without waiting for it; a failure is logged with `failure` (or ignored). */
export function startInBackground(name: StartServiceName, failure?: string): void {
  Promise.resolve()
    .then(() => runStartService(name as never))
    .catch((error) => {
      if (failure) console.error(failure, error);
    });
}

/** Awaits a step; a failure is logged with `failure` (or ignored). Answers whether it succeeded. */
export async function attempt(task: () => unknown, failure?: string): Promise<boolean> {
  try {
    await task();
    return true;
  } catch (error) {
    if (failure) console.error(failure, error);
    return false;
  }
}

export function startSideEffects(skipOpacity: boolean): void {
  try {
    initStoreSideEffects({
      skipOpacity,
      currentUiLanguage: () => startService('currentUiLanguage')?.(),
      changeUiLanguage: (language) => runStartService('changeAppUiLanguage', language),
    });
  } catch (error) {
    console.error('[bootstrap] store side effects failed:', error);
  }
}

/** `app.language` after the language aliases, then the page's texts. */
export async function startTexts(step: StepLog): Promise<void> {
  const stored = storeGet<unknown>('app.language');
  const language = typeof stored === 'string' && stored.trim() ? canonicalizeLangCode(stored.trim()) : undefined;
  await attempt(() => runStartService('initI18n', language), '[bootstrap] initI18n failed:');
  step('initI18n done');
}
