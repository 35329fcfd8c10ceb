// A change to a service instance's configuration, checked against the
// extension's preference fields and split into what the instance record
// stores and what only the credential store may hold.
import type { CapabilityManifest, ExtensionManifest, PreferenceField } from './manifest';

export interface InstanceConfigChange {
  /** The stored values after the change; secret fields never appear here. */
  values: Record<string, unknown>;
  /** Secret fields to write to the credential store ("" clears one). */
  credentials: Record<string, string>;
}

function checkValue(extensionId: string, field: PreferenceField, value: unknown): void {
  const wrong = (expected: string) => new Error(`Preference "${field.key}" of ${extensionId} must be ${expected}`);
  switch (field.type) {
    case 'number':
      if (typeof value !== 'number' || !Number.isFinite(value)) throw wrong('a number');
      return;
    case 'boolean':
      if (typeof value !== 'boolean') throw wrong('true or false');
      return;
    case 'select':
      if (typeof value !== 'string' || !(field.options ?? []).some((option) => option.value === value)) {
        throw wrong(`one of ${(field.options ?? []).map((option) => option.value).join(', ')}`);
      }
      return;
    default:
      if (typeof value !== 'string') throw wrong('a text');
  }
}

/**
 * Applies `changes` over the stored values: a null value returns a field to its
 * default, a secret field moves to the credential store (and out of the
 * record, should an older version have stored it there), and a key the
 * extension does not declare is refused before anything changes.
 */
export function applyInstanceConfig(
  extensionId: string,
  manifest: Pick<ExtensionManifest, 'preferences'>,
  stored: Record<string, unknown>,
  changes: Record<string, unknown>,
): InstanceConfigChange {
  const fields = new Map(manifest.preferences.map((field) => [field.key, field]));
  const values = { ...stored };
  const credentials: Record<string, string> = {};
  for (const [key, value] of Object.entries(changes)) {
    const field = fields.get(key);
    if (!field) throw new Error(`${extensionId} has no preference "${key}"`);
    if (value !== null && value !== undefined) checkValue(extensionId, field, value);
    if (field.secret) {
      credentials[key] = typeof value === 'string' ? value : '';
      delete values[key];
    } else if (value === null || value === undefined) {
      delete values[key];
    } else {
      values[key] = value;
    }
  }
  for (const field of manifest.preferences) if (field.secret) delete values[field.key];
  return { values, credentials };
}

/**
 * A capability's own preference fields with its template's values as their
 * defaults: what the configure form shows and what "Restore defaults" brings
 * back for a capability instance made from that template.
 */
export function capabilityFields(capability: Pick<CapabilityManifest, 'preferences' | 'templates'>, templateId?: string | null): PreferenceField[] {
  const template = capability.templates.find((t) => t.id === templateId)?.values ?? {};
  return capability.preferences.map((field) => {
    const value = template[field.key];
    const fromTemplate = typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean' ? value : undefined;
    return fromTemplate === undefined ? field : { ...field, default: fromTemplate };
  });
}

/**
 * Applies `changes` to a capability instance's saved values, checked like an
 * instance's; a value equal to its default is dropped, so the template's own
 * value applies again (and follows the template should it change).
 */
export function applyCapabilityConfig(
  extensionId: string,
  fields: PreferenceField[],
  stored: Record<string, unknown>,
  changes: Record<string, unknown>,
): InstanceConfigChange {
  const change = applyInstanceConfig(extensionId, { preferences: fields }, stored, changes);
  for (const field of fields) {
    if (field.default !== undefined && change.values[field.key] === field.default) delete change.values[field.key];
  }
  return change;
}
