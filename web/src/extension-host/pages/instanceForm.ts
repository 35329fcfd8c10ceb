// What the configuration form of a service instance holds while the user edits
// it, how it is checked, and the changes a save hands to setInstanceConfig.
// Numbers stay text while edited so a bad entry is kept, not lost.
import type { PreferenceField } from '../manifest';

/** A secret as edited: untouched secrets keep what the credential store holds. */
export interface SecretDraft {
  value: string;
  edited: boolean;
}

export interface InstanceDraft {
  name: string;
  fields: Record<string, string | boolean>;
  secrets: Record<string, SecretDraft>;
}

export type FieldError = 'required' | 'invalidNumber' | 'invalidUrl' | 'outOfRange';

/** A preference number has no bounds of its own; beyond these it would no longer be stored exactly. */
export const PREFERENCE_NUMBER_LIMIT = Number.MAX_SAFE_INTEGER;

/** A text field holding a server address: marked `format: "url"`, or named like one ("serverUrl", "baseURL"). */
export function isUrlField(field: PreferenceField): boolean {
  if (field.type !== 'text') return false;
  return field.format === 'url' || /(?:^url|Url|URL)$/.test(field.key);
}

/** An absolute http or https address with a host and no spaces. */
export function isWebAddress(text: string): boolean {
  const value = text.trim();
  if (/\s/.test(value)) return false;
  try {
    const url = new URL(value);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

/** The fields the form edits; data-file fields keep their own controls. */
export function formFields(preferences: PreferenceField[]): PreferenceField[] {
  return preferences.filter((field) => field.type !== 'file');
}

function shownValue(field: PreferenceField, value: unknown): string | boolean {
  if (field.type === 'boolean') return value === true;
  return value === undefined || value === null ? '' : String(value);
}

/** The draft of the stored values; an unset field shows its default. */
export function draftOf(preferences: PreferenceField[], stored: Record<string, unknown>, name: string): InstanceDraft {
  const draft: InstanceDraft = { name, fields: {}, secrets: {} };
  for (const field of formFields(preferences)) {
    if (field.secret) draft.secrets[field.key] = { value: '', edited: false };
    else draft.fields[field.key] = shownValue(field, stored[field.key] ?? field.default);
  }
  return draft;
}

/** The draft with every field back at its default; names and secrets are left alone. */
export function withDefaults(preferences: PreferenceField[], draft: InstanceDraft): InstanceDraft {
  return { ...draft, fields: draftOf(preferences, {}, draft.name).fields };
}

function blank(value: string | boolean | undefined): boolean {
  return typeof value !== 'boolean' && (value ?? '').trim() === '';
}

/** The fields that cannot be saved as they stand; `storedSecrets` are the secrets the store holds a value for. */
export function validateDraft(preferences: PreferenceField[], draft: InstanceDraft, storedSecrets: ReadonlySet<string>): Record<string, FieldError> {
  const errors: Record<string, FieldError> = {};
  for (const field of formFields(preferences)) {
    if (field.secret) {
      const secret = draft.secrets[field.key];
      const empty = secret?.edited ? blank(secret.value) : !storedSecrets.has(field.key);
      if (field.required && empty) errors[field.key] = 'required';
      continue;
    }
    const value = draft.fields[field.key];
    if (field.required && blank(value)) errors[field.key] = 'required';
    else if (field.type === 'number' && !blank(value) && !Number.isFinite(Number(value))) errors[field.key] = 'invalidNumber';
    else if (field.type === 'number' && !blank(value) && Math.abs(Number(value)) > PREFERENCE_NUMBER_LIMIT) errors[field.key] = 'outOfRange';
    else if (isUrlField(field) && !blank(value) && !isWebAddress(String(value))) errors[field.key] = 'invalidUrl';
  }
  return errors;
}

function storedForm(field: PreferenceField, value: string | boolean): unknown {
  if (typeof value === 'boolean') return value;
  if (value.trim() === '') return null;
  return field.type === 'number' ? Number(value) : value;
}

/**
 * The changes of a checked draft against the one it started from: edited
 * fields only (an emptied field returns to its default), and secrets the user
 * typed; an untouched secret is not sent, so the stored one stays.
 */
export function changesOf(preferences: PreferenceField[], initial: InstanceDraft, draft: InstanceDraft): Record<string, unknown> {
  const changes: Record<string, unknown> = {};
  for (const field of formFields(preferences)) {
    if (field.secret) {
      const secret = draft.secrets[field.key];
      if (secret?.edited) changes[field.key] = secret.value.trim() === '' ? '' : secret.value;
    } else if (draft.fields[field.key] !== initial.fields[field.key]) {
      changes[field.key] = storedForm(field, draft.fields[field.key]);
    }
  }
  return changes;
}
