// One executable runner per surface, re-rendering the surface as runs change.
import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { useAppTranslation } from '../../shell/i18n';
import { notifyUserError } from '../../shell/notify/notify-user-error';
import { ExecutableRunner } from './executable-runner';

export function useExecutableRunner(dedupePrefix: string, logPrefix: string): ExecutableRunner {
  const { t } = useAppTranslation();
  const runner = useMemo(
    () =>
      new ExecutableRunner({
        dedupePrefix,
        logPrefix,
        errorTitle: t('common.feedback.error'),
        cancelTooltip: t('executableButton.clickToCancel'),
        reportError: (message, options) => notifyUserError(`${options.title}: ${message}`, { dedupeKey: options.dedupeKey }),
      }),
    // One runner per mounted surface.
    [dedupePrefix, logPrefix],
  );
  useEffect(() => () => runner.dispose(), [runner]);
  useRunnerChanges(runner);
  return runner;
}

/** Re-renders the calling component whenever one of the runner's runs changes state. */
export function useRunnerChanges(runner: ExecutableRunner): void {
  const version = useRef(0);
  const subscribe = useCallback(
    (notify: () => void) =>
      runner.subscribe(() => {
        version.current += 1;
        notify();
      }),
    [runner],
  );
  useSyncExternalStore(subscribe, () => version.current);
}
