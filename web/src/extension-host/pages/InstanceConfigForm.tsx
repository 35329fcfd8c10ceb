// The configuration form of a service instance: its name and one control per
// preference of its extension, checked before anything is saved. Secrets go
// to the credential store through setInstanceConfig and stay masked here
// unless the user asks to see one.
import { Eye, EyeOff } from 'lucide-react';
import { useId, useMemo, useState, type ReactNode } from 'react';

import { AppButton, AppSwitch, StatusMessage } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import { credentialGet, credentialGetAll } from '../../shell/instances';
import { localizedText } from '../capabilityIndex';
import type { PreferenceField } from '../manifest';
import { catalog, setInstanceConfig, useExtensionInstanceStore } from '../service';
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
}

/** Label, description, default, error and the control of one preference. */
function FieldFrame({ field, extensionId, language, error, t, children, note }: FieldProps) {
  const id = useId();
  const { title, description } = fieldTexts(extensionId, field, language);
  const defaultText = defaultShown(field, extensionId, language, t);
  const errorId = `${id}-error`;
  return (
    <div className="vl-config-field" data-testid={`config-field-${field.key}`} data-invalid={error ? 'true' : undefined}>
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

type SaveState = { kind: 'idle' } | { kind: 'saving' } | { kind: 'saved' } | { kind: 'invalid' } | { kind: 'failed'; error: string };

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
  const [initial, setInitial] = useState(() => draftOf(preferences, stored, savedName));
  const [draft, setDraft] = useState(initial);
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(new Set());
  const [errors, setErrors] = useState<Record<string, FieldError>>({});
  const [save, setSave] = useState<SaveState>({ kind: 'idle' });
  const nameId = useId();
  if (!instance || !manifest) return null;
  const secretsStored = storedSecretKeys(instanceId);
  const files = preferences.filter((p) => p.type === 'file');

  const edit = (next: InstanceDraft) => {
    setDraft(next);
    if (save.kind !== 'saving') setSave({ kind: 'idle' });
  };
  const setField = (key: string, value: string | boolean) => {
    edit({ ...draft, fields: { ...draft.fields, [key]: value } });
    if (errors[key]) setErrors(({ [key]: _, ...rest }) => rest);
  };
  const setSecret = (key: string, value: string) => {
    edit({ ...draft, secrets: { ...draft.secrets, [key]: { value, edited: true } } });
    if (errors[key]) setErrors(({ [key]: _, ...rest }) => rest);
  };
  const toggleReveal = (key: string) => {
    const showing = !revealed.has(key);
    const secret = draft.secrets[key];
    // Shown on request only: the stored value enters the field when revealed and leaves it when hidden again.
    if (!secret.edited) setDraft({ ...draft, secrets: { ...draft.secrets, [key]: { value: showing ? (credentialGet(instanceId, key) ?? '') : '', edited: false } } });
    const next = new Set(revealed);
    if (showing) next.add(key);
    else next.delete(key);
    setRevealed(next);
  };

  const submit = async () => {
    const found = validateDraft(preferences, draft, secretsStored);
    setErrors(found);
    if (Object.keys(found).length > 0) return setSave({ kind: 'invalid' });
    setSave({ kind: 'saving' });
    const name = draft.name.trim() !== initial.name.trim() ? draft.name.trim() : undefined;
    let values: Record<string, unknown>;
    try {
      ({ values } = await setInstanceConfig(instanceId, changesOf(preferences, initial, draft), name));
    } catch (error) {
      return setSave({ kind: 'failed', error: error instanceof Error ? error.message : String(error) });
    }
    // The next edit starts from what was just written.
    const fresh = draftOf(preferences, values, name ?? savedName);
    setInitial(fresh);
    setDraft(fresh);
    setRevealed(new Set());
    setSave({ kind: 'saved' });
  };

  const frame = (field: PreferenceField, control: FieldProps['children'], note?: ReactNode) => (
    <FieldFrame key={field.key} field={field} extensionId={extensionId} language={language} error={errors[field.key]} t={t} note={note}>
      {control}
    </FieldFrame>
  );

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
          <input id={nameId} className="vl-config-input" type="text" placeholder={localizedText(manifest.name, language)} value={draft.name} onChange={(e) => edit({ ...draft, name: e.target.value })} />
        </div>
      </div>
      {formFields(preferences).map((field) =>
        field.secret
          ? frame(
              field,
              (ids) => (
                <SecretControl
                  title={fieldTexts(extensionId, field, language).title}
                  stored={secretsStored.has(field.key)}
                  draft={draft.secrets[field.key]}
                  revealed={revealed.has(field.key)}
                  onChange={(value) => setSecret(field.key, value)}
                  onToggle={() => toggleReveal(field.key)}
                  ids={ids}
                  t={t}
                />
              ),
              secretsStored.has(field.key) && !draft.secrets[field.key].edited ? <div className="vl-config-field__hint">{t('services.config.secretStored')}</div> : null,
            )
          : frame(field, (ids) => (
              <PlainControl field={field} value={draft.fields[field.key]} onChange={(value) => setField(field.key, value)} ids={ids} extensionId={extensionId} language={language} t={t} />
            )),
      )}
      {files.map((field) => (
        <DataFileFieldRow key={field.key} instanceId={instanceId} extensionId={extensionId} field={field} />
      ))}
      {save.kind === 'invalid' && <StatusMessage level="error" message={t('services.config.invalid')} />}
      {save.kind === 'failed' && <StatusMessage level="error" message={t('services.config.saveFailed', { error: save.error })} />}
      {save.kind === 'saved' && <StatusMessage level="success" message={t('services.config.saved')} />}
      <div className="vl-config-form__actions">
        <AppButton variant="ghost" onClick={() => edit(withDefaults(preferences, draft))}>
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
