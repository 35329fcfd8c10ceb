// What the setup wizard keeps in `local.onboarding.setup.progress`, the
// per-visit flags of one showing, and the rules that say when a step is done.
import { fallbackAlternateLang, isValidTargetPair, pairForTarget, resolveCatalogLangCode, chooseTargetLanguage } from '../settings/languages';

export const PROGRESS_KEY = 'local.onboarding.setup.progress';
export const COMPLETED_AT_KEY = 'local.onboarding.setup.completedAt';
export const DISMISSED_AT_KEY = 'local.onboarding.setup.dismissedAt';

export const PROGRESS_FIELDS = [
  'selectionTranslateShortcut',
  'inputTranslateShortcut',
  'cursorLookupShortcut',
  'alternateTargetLang',
  'floatingCapsule',
] as const;
export type ProgressField = (typeof PROGRESS_FIELDS)[number];
export type ProgressMark = 'handled' | 'explicit-none';
export type SetupProgress = Partial<Record<ProgressField, ProgressMark>>;

/** The three shortcuts the wizard has the user set and try. */
export type ShortcutKey = 'selection' | 'input' | 'cursor';
export const SHORTCUT_KEYS: readonly ShortcutKey[] = ['selection', 'input', 'cursor'];

export const SHORTCUT_EXECUTABLES: Record<ShortcutKey, string> = {
  selection: 'app:translation/selection-translate',
  input: 'app:workflow/silent-input-translate-paste',
  cursor: 'app:workflow/cursor-translate-word',
};

export const SHORTCUT_PROGRESS_FIELDS: Record<ShortcutKey, ProgressField> = {
  selection: 'selectionTranslateShortcut',
  input: 'inputTranslateShortcut',
  cursor: 'cursorLookupShortcut',
};

export const STEPS = ['language', 'selection', 'cursor'] as const;
export type StepId = (typeof STEPS)[number];

const isMark = (value: unknown): value is ProgressMark => value === 'handled' || value === 'explicit-none';

/** The stored progress with unknown fields and values left out. */
export function readProgress(value: unknown): SetupProgress {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const progress: SetupProgress = {};
  for (const field of PROGRESS_FIELDS) {
    const mark = (value as Record<string, unknown>)[field];
    if (isMark(mark)) progress[field] = mark;
  }
  return progress;
}

/** The progress with one field set, or removed by "unset". */
export function progressWith(progress: SetupProgress, field: ProgressField, mark: ProgressMark | 'unset'): SetupProgress {
  const next = { ...progress };
  if (mark === 'unset') delete next[field];
  else next[field] = mark;
  return next;
}

export interface LanguagePair {
  target: string;
  alternate: string;
}

/** Flags of one showing of the wizard; they start empty every time it is shown. */
export interface VisitFlags {
  triggered: Record<ShortcutKey, boolean>;
  changed: Record<ShortcutKey, boolean>;
  inputTranslationCompleted: boolean;
  pendingLanguages: LanguagePair | null;
  busy: boolean;
  completionShown: boolean;
}

export function emptyVisit(): VisitFlags {
  return {
    triggered: { selection: false, input: false, cursor: false },
    changed: { selection: false, input: false, cursor: false },
    inputTranslationCompleted: false,
    pendingLanguages: null,
    busy: false,
    completionShown: false,
  };
}

/** Done in this visit: triggered (selection, cursor lookup) or completed (input translation). */
function doneThisVisit(visit: VisitFlags, key: ShortcutKey): boolean {
  return key === 'input' ? visit.inputTranslationCompleted : visit.triggered[key];
}

/** Done in this visit, or handled before and not changed since. */
export function isShortcutDone(visit: VisitFlags, progress: SetupProgress, key: ShortcutKey): boolean {
  if (doneThisVisit(visit, key)) return true;
  return progress[SHORTCUT_PROGRESS_FIELDS[key]] === 'handled' && !visit.changed[key];
}

/** A shortcut changed before it was done: it must be tried again, and its field goes. */
export function visitAfterShortcutChange(visit: VisitFlags, key: ShortcutKey): VisitFlags | null {
  if (doneThisVisit(visit, key)) return null;
  return { ...visit, triggered: { ...visit.triggered, [key]: false }, changed: { ...visit.changed, [key]: true } };
}

/** The executable of a shortcut ran while it has a binding. */
export function visitAfterTrigger(visit: VisitFlags, key: ShortcutKey): VisitFlags {
  return { ...visit, triggered: { ...visit.triggered, [key]: true }, changed: { ...visit.changed, [key]: false } };
}

export function visitAfterInputCompleted(visit: VisitFlags): VisitFlags {
  return { ...visit, inputTranslationCompleted: true, changed: { ...visit.changed, input: false } };
}

/** The target and alternate that an interface language suggests, as the settings store picks them from system languages. */
export function pairForInterfaceLanguage(language: string): LanguagePair {
  const target = chooseTargetLanguage([language]);
  return { target, alternate: fallbackAlternateLang(target) };
}

/** The pair the selection step shows: the pending choice, else the stored target (or the suggestion) and its valid alternate. */
export function shownLanguagePair(
  pending: LanguagePair | null,
  stored: { target: unknown; alternate: unknown },
  systemLanguages: string[],
): LanguagePair {
  const storedTarget = typeof stored.target === 'string' ? resolveCatalogLangCode(stored.target) : undefined;
  const target = pending?.target ?? storedTarget ?? chooseTargetLanguage(systemLanguages);
  const alternate = pending?.alternate ?? pairForTarget(target, stored.alternate).alternate;
  return { target, alternate };
}

export type IncompleteKey =
  | 'selectionTranslateConfigureAndTrigger'
  | 'selectionTranslateTrigger'
  | 'inputTranslateConfigureAndComplete'
  | 'inputTranslateComplete'
  | 'cursorLookupConfigureAndTrigger'
  | 'cursorLookupTrigger';

const INCOMPLETE_KEYS: Record<ShortcutKey, { unbound: IncompleteKey; bound: IncompleteKey }> = {
  selection: { unbound: 'selectionTranslateConfigureAndTrigger', bound: 'selectionTranslateTrigger' },
  input: { unbound: 'inputTranslateConfigureAndComplete', bound: 'inputTranslateComplete' },
  cursor: { unbound: 'cursorLookupConfigureAndTrigger', bound: 'cursorLookupTrigger' },
};

/** The shortcuts a step asks for: the selection step its two, the last step all three. */
export function stepShortcuts(step: StepId): ShortcutKey[] {
  if (step === 'selection') return ['selection', 'input'];
  if (step === 'cursor') return ['selection', 'input', 'cursor'];
  return [];
}

export interface StepInputs {
  visit: VisitFlags;
  progress: SetupProgress;
  bindings: Record<string, string>;
  pair: LanguagePair;
}

export const hasBinding = (bindings: Record<string, string>, key: ShortcutKey): boolean =>
  typeof bindings[SHORTCUT_EXECUTABLES[key]] === 'string' && bindings[SHORTCUT_EXECUTABLES[key]] !== '';

/** What is still missing before Continue (or Finish) is allowed, as text keys under `onboarding.setup.incomplete`. */
export function missingItems(step: StepId, { visit, progress, bindings }: StepInputs): IncompleteKey[] {
  return stepShortcuts(step)
    .filter((key) => !isShortcutDone(visit, progress, key))
    .map((key) => (hasBinding(bindings, key) ? INCOMPLETE_KEYS[key].bound : INCOMPLETE_KEYS[key].unbound));
}

export function isStepComplete(step: StepId, inputs: StepInputs): boolean {
  if (step === 'language') return true;
  if (step === 'selection' && !isValidTargetPair(inputs.pair.target, inputs.pair.alternate)) return false;
  return missingItems(step, inputs).length === 0;
}
