// The first-run setup wizard: three steps that each let the user go on only
// once the step's shortcuts have really been used, then a completion screen.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { AppButton } from '../components';
import { changeAppUiLanguage, toAppUiLanguage, useAppTranslation, type AppUiLanguage } from '../i18n';
import { ConfirmDialog } from '../main-window/ConfirmDialog';
import { useDebugTools } from '../main-window/debug-tools';
import type { SetupWizardProps } from '../main-window/integrations';
import { toast } from '../notify';
import { ALTERNATE_TARGET_KEY, DEFAULT_TARGET_KEY } from '../settings/normalize';
import { localGet, localSet, storeGet, storeSet, useLocalValue, useStoreValue } from '../store';
import { CompletionScreen } from './CompletionScreen';
import { practiceTexts } from './demo-content';
import {
  COMPLETED_AT_KEY,
  DISMISSED_AT_KEY,
  PROGRESS_KEY,
  SHORTCUT_EXECUTABLES,
  SHORTCUT_PROGRESS_FIELDS,
  STEPS,
  emptyVisit,
  hasBinding,
  isStepComplete,
  missingItems,
  pairForInterfaceLanguage,
  progressWith,
  readProgress,
  shownLanguagePair,
  visitAfterInputCompleted,
  visitAfterShortcutChange,
  visitAfterTrigger,
  type ProgressField,
  type ProgressMark,
  type ShortcutKey,
  type StepId,
  type VisitFlags,
} from './progress';
import type { SetupWizardServices } from './services';
import { CursorStep, LanguageStep, SelectionStep } from './steps';
import './setup-wizard.css';

const record = (value: unknown): Record<string, string> =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, string>) : {};

const currentBindings = () => record(storeGet('shortcuts.bindings'));

// Progress writes run one after another, each on the value the previous one left.
function useProgressWriter() {
  const queue = useRef<Promise<void>>(Promise.resolve());
  return useCallback((field: ProgressField, mark: ProgressMark | 'unset') => {
    queue.current = queue.current
      .then(() => localSet(PROGRESS_KEY, progressWith(readProgress(localGet(PROGRESS_KEY)), field, mark)))
      .catch((error: unknown) => console.warn('[onboarding] failed to save setup progress:', error));
    return queue.current;
  }, []);
}

type SaveFailure = 'complete' | 'dismiss' | null;

function StepHeader({ step, index }: { step: StepId; index: number }) {
  const { t } = useAppTranslation();
  const title =
    step === 'language'
      ? t('onboarding.setup.languageStepTitle')
      : step === 'selection'
        ? t('onboarding.setup.translationStepTitle')
        : t('featureCopy.cursorLookup.name');
  const headline = step === 'selection' ? t('featureCopy.translationPanel.headline') : step === 'cursor' ? t('featureCopy.cursorLookup.headline') : null;
  return (
    <header className="vl-wizard__header">
      <span className="vl-muted">{t('onboarding.setup.stepProgress', { current: index + 1, total: STEPS.length })}</span>
      <h1 className="vl-wizard__title">{title}</h1>
      {headline ? <p className="vl-wizard__headline">{headline}</p> : null}
      <div className="vl-wizard__progress" aria-hidden>
        <div className="vl-wizard__progress-fill" style={{ width: `${((index + 1) / STEPS.length) * 100}%` }} />
      </div>
    </header>
  );
}

export function SetupWizard({ services, mode, onCompleted, onDismissed, onExit, onCompletionScreenChange }: SetupWizardProps & { services: SetupWizardServices }) {
  const { t, i18n } = useAppTranslation();
  const [index, setIndex] = useState(0);
  const [visit, setVisit] = useState<VisitFlags>(emptyVisit);
  const visitRef = useRef(visit);
  visitRef.current = visit;
  const [confirmLater, setConfirmLater] = useState(false);
  const [saveFailure, setSaveFailure] = useState<SaveFailure>(null);
  const [unsavedCompletion, setUnsavedCompletion] = useState(false);
  const progress = readProgress(useLocalValue(PROGRESS_KEY));
  const bindings = record(useStoreValue('shortcuts.bindings'));
  const storedTarget = useStoreValue(DEFAULT_TARGET_KEY);
  const storedAlternate = useStoreValue(ALTERNATE_TARGET_KEY);
  const simulatedLanguages = useDebugTools((state) => state.simulatedLanguages);
  const writeProgress = useProgressWriter();
  const step = STEPS[index];

  const pair = shownLanguagePair(visit.pendingLanguages, { target: storedTarget, alternate: storedAlternate }, simulatedLanguages ?? services.systemLanguages());
  const texts = useMemo(() => practiceTexts(toAppUiLanguage(i18n.language), pair), [i18n.language, pair.target, pair.alternate]); // eslint-disable-line react-hooks/exhaustive-deps
  const inputs = { visit, progress, bindings, pair };
  const complete = isStepComplete(step, inputs);
  const missing = missingItems(step, inputs);

  // The shortcuts really used while the wizard is shown.
  const inputListeners = useRef(new Set<() => void>());
  useEffect(() => {
    const stopTriggers = services.subscribeExecutableTriggers(({ executableId }) => {
      if (executableId === SHORTCUT_EXECUTABLES.input) inputListeners.current.forEach((listener) => listener());
      const key = (['selection', 'input'] as const).find((k) => SHORTCUT_EXECUTABLES[k] === executableId);
      if (!key || !hasBinding(currentBindings(), key)) return;
      // The input translation is done only once its message was sent; its run alone is just noted.
      if (key === 'input') return setVisit((v) => ({ ...v, triggered: { ...v.triggered, input: true } }));
      setVisit((v) => visitAfterTrigger(v, key));
      void writeProgress(SHORTCUT_PROGRESS_FIELDS.selection, 'handled');
    });
    const stopScope = services.subscribeCursorScope((scope) => {
      if (scope !== 'sentence' || !hasBinding(currentBindings(), 'cursor')) return;
      setVisit((v) => visitAfterTrigger(v, 'cursor'));
      void writeProgress(SHORTCUT_PROGRESS_FIELDS.cursor, 'handled');
    });
    return () => {
      stopTriggers();
      stopScope();
    };
  }, [services, writeProgress]);
  const subscribeInputTranslation = useCallback((listener: () => void) => {
    inputListeners.current.add(listener);
    return () => void inputListeners.current.delete(listener);
  }, []);

  const onTranslatedSend = () => {
    if (!hasBinding(currentBindings(), 'input')) return;
    setVisit(visitAfterInputCompleted);
    void writeProgress(SHORTCUT_PROGRESS_FIELDS.input, 'handled');
  };

  const onShortcutChanged = (key: ShortcutKey) => {
    // Called once the shortcut service answered: by then a trigger may have changed the flags.
    const next = visitAfterShortcutChange(visitRef.current, key);
    if (!next) return;
    setVisit(next);
    void writeProgress(SHORTCUT_PROGRESS_FIELDS[key], 'unset');
  };

  const setPending = (pendingLanguages: VisitFlags['pendingLanguages']) => setVisit((v) => ({ ...v, pendingLanguages }));

  const onInterfaceLanguage = async (language: AppUiLanguage) => {
    try {
      await storeSet('app.language', language);
    } catch (error) {
      console.error('Failed to store interface language:', error);
      toast.error(t('common.feedback.error'));
      return;
    }
    await changeAppUiLanguage(language);
    if (mode !== 'required') return;
    const suggested = pairForInterfaceLanguage(language);
    setPending(suggested);
    try {
      await storeSet(DEFAULT_TARGET_KEY, suggested.target);
      await storeSet(ALTERNATE_TARGET_KEY, suggested.alternate);
      setPending(null);
    } catch (error) {
      console.error('[onboarding] failed to store target languages:', error);
      toast.error(t('common.feedback.error'));
    }
  };

  const storeLanguage = async (key: string, code: string, alternateHandled: (before: unknown) => boolean) => {
    const before = storeGet(ALTERNATE_TARGET_KEY);
    try {
      await storeSet(key, code);
      setPending(null);
      if (alternateHandled(before)) void writeProgress('alternateTargetLang', 'handled');
    } catch (error) {
      console.error('[onboarding] failed to store target languages:', error);
      toast.error(t('common.feedback.error'));
    }
  };
  const onTarget = (code: string) => void storeLanguage(DEFAULT_TARGET_KEY, code, (before) => storeGet(ALTERNATE_TARGET_KEY) !== before);
  const onAlternate = (code: string) => void storeLanguage(ALTERNATE_TARGET_KEY, code, () => true);

  const save = async (key: string, failure: Exclude<SaveFailure, null>): Promise<boolean> => {
    setVisit((v) => ({ ...v, busy: true }));
    setSaveFailure(null);
    try {
      await localSet(key, Date.now());
      return true;
    } catch (error) {
      console.error(failure === 'complete' ? '[onboarding] failed to complete setup:' : '[onboarding] failed to dismiss setup:', error);
      setSaveFailure(failure);
      return false;
    } finally {
      setVisit((v) => ({ ...v, busy: false }));
    }
  };

  const showCompletion = (saved: boolean) => {
    setUnsavedCompletion(!saved);
    setVisit((v) => ({ ...v, completionShown: true }));
  };

  const finish = async () => {
    // The shell keeps the wizard while its completion screen shows; say so before the stored time ends the first-run display.
    onCompletionScreenChange(true);
    if (await save(COMPLETED_AT_KEY, 'complete')) showCompletion(true);
    else onCompletionScreenChange(false);
  };

  const dismiss = async () => {
    setConfirmLater(false);
    if (await save(DISMISSED_AT_KEY, 'dismiss')) onDismissed();
  };

  // The file cannot be written: leave for this run; the wizard is due again at the next start.
  const continueWithoutSaving = () => {
    const failure = saveFailure;
    setSaveFailure(null);
    if (failure === 'dismiss') return onDismissed({ saved: false });
    onCompletionScreenChange(true);
    showCompletion(false);
  };

  if (visit.completionShown) {
    return (
      <div className="vl-wizard vl-wizard--done">
        <CompletionScreen services={services} onStart={() => onCompleted(unsavedCompletion ? { saved: false } : undefined)} />
      </div>
    );
  }

  const busy = visit.busy;
  const last = index === STEPS.length - 1;
  return (
    <div className="vl-wizard" data-testid="setup-wizard" data-mode={mode} data-step={step}>
      <StepHeader step={step} index={index} />
      <div className="vl-wizard__body">
        {step === 'language' && <LanguageStep onInterfaceLanguage={onInterfaceLanguage} disabled={busy} />}
        {step === 'selection' && (
          <SelectionStep
            pair={pair}
            bindings={bindings}
            services={services}
            texts={texts}
            disabled={busy}
            onTarget={onTarget}
            onAlternate={onAlternate}
            onShortcutChanged={onShortcutChanged}
            subscribeInputTranslation={subscribeInputTranslation}
            onTranslatedSend={onTranslatedSend}
          />
        )}
        {step === 'cursor' && <CursorStep bindings={bindings} services={services} texts={texts} disabled={busy} onShortcutChanged={onShortcutChanged} />}
      </div>
      {saveFailure && (
        <div role="alert" className="vl-wizard__save-failed">
          <span>{t('onboarding.setup.saveFailed')}</span>
          <AppButton variant="secondary" onClick={continueWithoutSaving}>
            {t('onboarding.setup.continueWithoutSaving')}
          </AppButton>
        </div>
      )}
      {!complete && missing.length > 0 && (
        <section className="vl-wizard__missing" aria-label={t('onboarding.setup.incomplete.title', { count: missing.length })}>
          <h2>{t('onboarding.setup.incomplete.title', { count: missing.length })}</h2>
          <ul>
            {missing.map((key) => (
              <li key={key}>{t(`onboarding.setup.incomplete.${key}`)}</li>
            ))}
          </ul>
        </section>
      )}
      <footer className="vl-wizard__footer">
        {mode === 'reconfigure' && onExit && (
          <AppButton variant="ghost" data-testid="wizard-exit" disabled={busy} onClick={onExit}>
            {t('onboarding.setup.exit')}
          </AppButton>
        )}
        <span className="vl-wizard__spacer" />
        {index > 0 && (
          <AppButton variant="secondary" data-testid="wizard-back" disabled={busy} onClick={() => setIndex(index - 1)}>
            {t('onboarding.setup.back')}
          </AppButton>
        )}
        {index > 0 && (
          <AppButton variant="secondary" data-testid="wizard-later" disabled={busy} onClick={() => setConfirmLater(true)}>
            {t('onboarding.setup.later')}
          </AppButton>
        )}
        <AppButton data-testid="wizard-next" disabled={busy || !complete} onClick={() => (last ? void finish() : setIndex(index + 1))}>
          {last ? t('onboarding.setup.finish') : t('onboarding.setup.continue')}
        </AppButton>
      </footer>
      <ConfirmDialog
        open={confirmLater}
        title={t('onboarding.setup.skipStepConfirmTitle')}
        confirmLabel={t('onboarding.setup.later')}
        onConfirm={() => void dismiss()}
        onCancel={() => setConfirmLater(false)}
      />
    </div>
  );
}
