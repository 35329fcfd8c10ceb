// The configuration form of a service instance: its name and one control per
// preference of its extension, then, under each capability that declares
// preferences of its own, that capability instance's (its template's values as
// defaults), all checked before anything is saved. Secrets go to the
// credential store and stay masked here unless the user asks to see one.
import { Eye, EyeOff } from 'lucide-react';
import { useId, useMemo, useState, type ReactNode } from 'react';

import { AppButton, AppSwitch, StatusMessage } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import { credentialGet, credentialGetAll } from '../../shell/instances';
import { localizedText } from '../capabilityIndex';
import type { PreferenceField } from '../manifest';
import {
  SecretsNotSavedError,
  capabilityConfigTarget,
  capabilityInstanceIndex,
  catalog,
  setCapabilityInstanceConfig,
  setInstanceConfig,
  useExtensionInstanceStore,
} from '../service';
import { DataFileFieldRow } from './DataFileFields';
import { changesOf, draftOf, formFields, PREFERENCE_NUMBER_LIMIT, validateDraft, withDefaults, type FieldError, type InstanceDraft } from './instanceForm';
import { fieldTexts, optionText } from './preferenceTexts';

type Translate = ReturnType<typeof useAppTranslation>['t'];

const MASK = '••••••••';
const ERROR_KEYS: Record<FieldError, string> = { required: 'common.validation.required', invalidNumber: 'common.validation.invalidNumber', invalidUrl: 'common.validation.invalidUrl', outOfRange: 'common.validation.outOfRange' };

/** The secrets of the instance the credential store holds a value for. */
function storedSecretKeys(instanceId: string): Set<string> {
  return new Set(
    Object.entries(credentialGetAll(instanceId))
      .filter(([, value]) => value !== '')
      .map(([key]) => key),
  );
}

interface FieldProps {
  field: PreferenceField;
  extensionId: string;
  language: string;
  error: FieldError | undefined;
  t: Translate;
  children: (ids: { id: string; describedBy: string | undefined; invalid: boolean }) => ReactNode;
  note?: ReactNode;
  testId?: string;
}

/** Label, description, default, error and the control of one preference. */
function FieldFrame({ field, extensionId, language, error, t, children, note, testId }: FieldProps) {
  const id = useId();
  const { title, description } = fieldTexts(extensionId, field, language);
  const defaultText = defaultShown(field, extensionId, language, t);
  const errorId = `${id}-error`;
  return (
    <div className="vl-config-field" data-testid={testId ?? `config-field-${field.key}`} data-invalid={error ? 'true' : undefined}>
      <div className="vl-config-field__label">
        <label htmlFor={id}>{title}</label>
        {field.required && <span className="vl-config-field__required">{t('services.config.required')}</span>}
      </div>
      {description && <div className="vl-config-field__description">{description}</div>}
      <div className="vl-config-field__control">{children({ id, describedBy: error ? errorId : undefined, invalid: !!error })}</div>
      {note}
      {defaultText && <div className="vl-config-field__hint">{t('services.config.defaultValue', { value: defaultText })}</div>}
      {error && (
        <div id={errorId} className="vl-config-field__error" role="alert">
          {t(ERROR_KEYS[error], { min: -PREFERENCE_NUMBER_LIMIT, max: PREFERENCE_NUMBER_LIMIT })}
        </div>
      )}
    </div>
  );
}

function defaultShown(field: PreferenceField, extensionId: string, language: string, t: Translate): string | null {
  const value = field.default;
  if (value === undefined || value === null || value === '' || field.secret) return null;
  if (field.type === 'boolean') return value === true ? t('services.config.on') : t('services.config.off');
  const option = field.type === 'select' ? field.options?.find((o) => o.value === value) : undefined;
  return option ? optionText(extensionId, field, option, language) : String(value);
}

interface ControlProps {
  field: PreferenceField;
  value: string | boolean;
  onChange: (value: string | boolean) => void;
  ids: { id: string; describedBy: string | undefined; invalid: boolean };
  extensionId: string;
  language: string;
  t: Translate;
}

function PlainControl({ field, value, onChange, ids, extensionId, language, t }: ControlProps) {
  const common = { id: ids.id, 'aria-describedby': ids.describedBy, 'aria-invalid': ids.invalid || undefined, className: 'vl-config-input' };
  const text = typeof value === 'string' ? value : '';
  switch (field.type) {
    case 'boolean':
      return <AppSwitch id={ids.id} checked={value === true} aria-label={fieldTexts(extensionId, field, language).title} onCheckedChange={onChange} />;
    case 'select':
      return (
        <select {...common} value={text} onChange={(e) => onChange(e.target.value)}>
          {!(field.options ?? []).some((o) => o.value === text) && <option value="">{t('services.config.choose')}</option>}
          {(field.options ?? []).map((option) => (
            <option key={option.value} value={option.value}>
              {optionText(extensionId, field, option, language)}
            </option>
          ))}
        </select>
      );
    case 'textarea':
      return <textarea {...common} rows={4} value={text} onChange={(e) => onChange(e.target.value)} />;
    case 'number':
      // Text, not a number input: what the user typed stays even when it is no number.
      return <input {...common} type="text" inputMode="decimal" value={text} onChange={(e) => onChange(e.target.value)} />;
    case 'password':
      return <input {...common} type="password" autoComplete="off" value={text} onChange={(e) => onChange(e.target.value)} />;
    default:
      return <input {...common} type="text" value={text} onChange={(e) => onChange(e.target.value)} />;
  }
}

interface SecretProps {
  title: string;
  stored: boolean;
  draft: InstanceDraft['secrets'][string];
  revealed: boolean;
  onChange: (value: string) => void;
  onToggle: () => void;
  ids: ControlProps['ids'];
  t: Translate;
}

function SecretControl({ title, stored, draft, revealed, onChange, onToggle, ids, t }: SecretProps) {
  return (
    <span className="vl-config-secret">
      <input
        id={ids.id}
        className="vl-config-input"
        type={revealed ? 'text' : 'password'}
        autoComplete="off"
        spellCheck={false}
        aria-describedby={ids.describedBy}
        aria-invalid={ids.invalid || undefined}
        placeholder={stored && !draft.edited ? MASK : undefined}
        value={draft.value}
        onChange={(e) => onChange(e.target.value)}
      />
      <AppButton variant="ghost" size="icon-sm" aria-pressed={revealed} aria-label={t(revealed ? 'services.config.hideSecret' : 'services.config.showSecret', { title })} onClick={onToggle}>
        {revealed ? <EyeOff size={14} aria-hidden /> : <Eye size={14} aria-hidden />}
      </AppButton>
    </span>
  );
}

type SaveState =
  | { kind: 'idle' }
  | { kind: 'saving' }
  | { kind: 'saved' }
  | { kind: 'invalid' }
  | { kind: 'failed'; error: string; secretsOnly: boolean };

/** The preferences of one capability instance of the service, as the form edits them. */
interface CapabilitySection {
  refKey: string;
  title: string;
  /** The capability's fields, its template's values as their defaults. */
  fields: PreferenceField[];
  stored: Record<string, unknown>;
}

function capabilitySections(instanceId: string): CapabilitySection[] {
  return capabilityInstanceIndex.all
    .filter((entry) => entry.instanceId === instanceId)
    .flatMap((entry) => {
      try {
        const { record, fields } = capabilityConfigTarget(entry.capabilityInstanceRefKey);
        if (formFields(fields).length === 0) return [];
        const stored = (record.values as Record<string, unknown> | undefined) ?? {};
        return [{ refKey: entry.capabilityInstanceRefKey, title: entry.capabilityDisplayModel.capabilityDisplayName, fields, stored }];
      } catch {
        // A record this window cannot resolve (its extension gone) has nothing to edit.
        return [];
      }
    });
}

type Drafts = Record<string, InstanceDraft>;
type ErrorsByOwner = Record<string, Record<string, FieldError>>;

/** The owner of the instance's own fields in the draft and error maps; capability sections use their reference keys. */
const INSTANCE = '';

function draftsOf(preferences: PreferenceField[], stored: Record<string, unknown>, name: string, sections: CapabilitySection[]): Drafts {
  const drafts: Drafts = { [INSTANCE]: draftOf(preferences, stored, name) };
  for (const section of sections) drafts[section.refKey] = draftOf(section.fields, section.stored, '');
  return drafts;
}

export interface InstanceConfigFormProps {
  instanceId: string;
  extensionId: string;
  onClose: () => void;
}

export function InstanceConfigForm({ instanceId, extensionId, onClose }: InstanceConfigFormProps) {
  const { t, i18n } = useAppTranslation();
  const language = i18n.language || 'en';
  const instances = useExtensionInstanceStore((s) => s._raw);
  const instance = instances.find((i) => i.instanceId === instanceId);
  const manifest = catalog.manifestOf(extensionId);
  const preferences = useMemo(() => manifest?.preferences ?? [], [manifest]);
  const stored = (instance?.values as Record<string, unknown> | undefined) ?? {};
  const savedName = typeof instance?.name === 'string' ? instance.name : '';
  const [sections, setSections] = useState(() => capabilitySections(instanceId));
  const [initial, setInitial] = useState(() => draftsOf(preferences, stored, savedName, sections));
  const [drafts, setDrafts] = useState(initial);
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(new Set());
  const [errors, setErrors] = useState<ErrorsByOwner>({});
  const [save, setSave] = useState<SaveState>({ kind: 'idle' });
  const nameId = useId();
  if (!instance || !manifest) return null;
  const draft = drafts[INSTANCE];
  const secretsStored = storedSecretKeys(instanceId);
  const files = preferences.filter((p) => p.type === 'file');
  const owners = [{ owner: INSTANCE, fields: preferences }, ...sections.map((s) => ({ owner: s.refKey, fields: s.fields }))];

  const edit = (owner: string, next: InstanceDraft) => {
    setDrafts((current) => ({ ...current, [owner]: next }));
    if (save.kind !== 'saving') setSave({ kind: 'idle' });
  };
  const clearError = (owner: string, key: string) => {
    if (errors[owner]?.[key]) setErrors(({ [owner]: { [key]: _, ...rest }, ...others }) => ({ ...others, [owner]: rest }));
  };
  const setField = (owner: string, key: string, value: string | boolean) => {
    const current = drafts[owner];
    edit(owner, { ...current, fields: { ...current.fields, [key]: value } });
    clearError(owner, key);
  };
  const setSecret = (owner: string, key: string, value: string) => {
    const current = drafts[owner];
    edit(owner, { ...current, secrets: { ...current.secrets, [key]: { value, edited: true } } });
    clearError(owner, key);
  };
  // Secrets of every owner live in the instance's credential store under their key.
  const toggleReveal = (owner: string, key: string) => {
    const showing = !revealed.has(`${owner}\u0000${key}`);
    const current = drafts[owner];
    const secret = current.secrets[key];
    // Shown on request only: the stored value enters the field when revealed and leaves it when hidden again.
    if (!secret.edited) {
      const value = showing ? (credentialGet(instanceId, key) ?? '') : '';
      setDrafts((all) => ({ ...all, [owner]: { ...current, secrets: { ...current.secrets, [key]: { value, edited: false } } } }));
    }
    const next = new Set(revealed);
    if (showing) next.add(`${owner}\u0000${key}`);
    else next.delete(`${owner}\u0000${key}`);
    setRevealed(next);
  };

  const submit = async () => {
    const found: ErrorsByOwner = {};
    for (const { owner, fields } of owners) {
      const ownErrors = validateDraft(fields, drafts[owner], secretsStored);
      if (Object.keys(ownErrors).length > 0) found[owner] = ownErrors;
    }
    setErrors(found);
    if (Object.keys(found).length > 0) return setSave({ kind: 'invalid' });
    setSave({ kind: 'saving' });
    const name = draft.name.trim() !== initial[INSTANCE].name.trim() ? draft.name.trim() : undefined;
    let values: Record<string, unknown>;
    const savedSections: CapabilitySection[] = [];
    try {
      ({ values } = await setInstanceConfig(instanceId, changesOf(preferences, initial[INSTANCE], draft), name));
      for (const section of sections) {
        const changes = changesOf(section.fields, initial[section.refKey], drafts[section.refKey]);
        const saved = Object.keys(changes).length > 0 ? (await setCapabilityInstanceConfig(section.refKey, changes)).values : section.stored;
        savedSections.push({ ...section, stored: saved });
      }
    } catch (error) {
      return setSave({
        kind: 'failed',
        error: error instanceof Error ? error.message : String(error),
        secretsOnly: error instanceof SecretsNotSavedError,
      });
    }
    // The next edit starts from what was just written.
    const fresh = draftsOf(preferences, values, name ?? savedName, savedSections);
    setSections(savedSections);
    setInitial(fresh);
    setDrafts(fresh);
    setRevealed(new Set());
    setSave({ kind: 'saved' });
  };

  /** Fills the form with the defaults (of one capability section, or of everything); nothing is written before Save. */
  const restoreDefaults = (only?: string) => {
    const restored = owners.filter(({ owner }) => only === undefined || owner === only);
    setDrafts((current) => ({ ...current, ...Object.fromEntries(restored.map(({ owner, fields }) => [owner, withDefaults(fields, current[owner])])) }));
    if (save.kind !== 'saving') setSave({ kind: 'idle' });
  };

  const renderField = (owner: string, field: PreferenceField) => {
    const ownDraft = drafts[owner];
    const testId = owner === INSTANCE ? undefined : `config-field-${owner}-${field.key}`;
    const frame = (control: FieldProps['children'], note?: ReactNode) => (
      <FieldFrame key={field.key} field={field} extensionId={extensionId} language={language} error={errors[owner]?.[field.key]} t={t} note={note} testId={testId}>
        {control}
      </FieldFrame>
    );
    if (!field.secret) {
      return frame((ids) => (
        <PlainControl field={field} value={ownDraft.fields[field.key]} onChange={(value) => setField(owner, field.key, value)} ids={ids} extensionId={extensionId} language={language} t={t} />
      ));
    }
    const secret = ownDraft.secrets[field.key];
    return frame(
      (ids) => (
        <SecretControl
          title={fieldTexts(extensionId, field, language).title}
          stored={secretsStored.has(field.key)}
          draft={secret}
          revealed={revealed.has(`${owner}\u0000${field.key}`)}
          onChange={(value) => setSecret(owner, field.key, value)}
          onToggle={() => toggleReveal(owner, field.key)}
          ids={ids}
          t={t}
        />
      ),
      secretsStored.has(field.key) && !secret.edited ? <div className="vl-config-field__hint">{t('services.config.secretStored')}</div> : null,
    );
  };

  return (
    <form
      className="vl-config-form"
      data-testid={`config-form-${instanceId}`}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <div className="vl-config-field">
        <div className="vl-config-field__label">
          <label htmlFor={nameId}>{t('services.config.name')}</label>
        </div>
        <div className="vl-config-field__control">
          <input
            id={nameId}
            className="vl-config-input"
            type="text"
            placeholder={localizedText(manifest.name, language)}
            value={draft.name}
            onChange={(e) => edit(INSTANCE, { ...draft, name: e.target.value })}
          />
        </div>
      </div>
      {formFields(preferences).map((field) => renderField(INSTANCE, field))}
      {files.map((field) => (
        <DataFileFieldRow key={field.key} instanceId={instanceId} extensionId={extensionId} field={field} />
      ))}
      {sections.map((section) => (
        <fieldset key={section.refKey} className="vl-config-capability" data-testid={`config-capability-${section.refKey}`}>
          <legend className="vl-config-capability__title">{section.title}</legend>
          {formFields(section.fields).map((field) => renderField(section.refKey, field))}
          <div className="vl-config-capability__actions">
            <AppButton variant="ghost" size="sm" aria-label={t('services.config.restoreCapabilityDefaults', { name: section.title })} onClick={() => restoreDefaults(section.refKey)}>
              {t('services.config.restoreDefaults')}
            </AppButton>
          </div>
        </fieldset>
      ))}
      {save.kind === 'invalid' && <StatusMessage level="error" message={t('services.config.invalid')} />}
      {save.kind === 'failed' && (
        <StatusMessage
          level="error"
          message={t(save.secretsOnly ? 'services.config.secretsNotSaved' : 'services.config.saveFailed', { error: save.error })}
        />
      )}
      {save.kind === 'saved' && <StatusMessage level="success" message={t('services.config.saved')} />}
      <div className="vl-config-form__actions">
        <AppButton variant="ghost" onClick={() => restoreDefaults()}>
          {t('services.config.restoreDefaults')}
        </AppButton>
        <AppButton variant="secondary" onClick={onClose}>
          {t('common.action.cancel')}
        </AppButton>
        <AppButton type="submit" variant="default" disabled={save.kind === 'saving'}>
          {t('common.action.save')}
        </AppButton>
      </div>
    </form>
  );
}
