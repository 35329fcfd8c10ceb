// The extension manifest (manifest.json): what an extension package declares
// about itself, and the identity rules that follow from where it came from.
import { z } from 'zod';

/** Lower-case letters, digits, dots and hyphens, beginning with a letter or a digit. */
export const LOCAL_ID_PATTERN = /^[a-z0-9][a-z0-9.-]*$/;
const VERSION_PATTERN = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?$/;

export const PERMISSIONS = ['network', 'open-url', 'audio', 'storage', 'files', 'database', 'tts'] as const;
export type ExtensionPermission = (typeof PERMISSIONS)[number];

export const CAPABILITY_KINDS = [
  'translation',
  'dictionary',
  'language-detection',
  'ocr',
  'tts',
  'text-processing',
  'web-search',
  'wordbook',
] as const;
export type CapabilityKind = (typeof CAPABILITY_KINDS)[number];

const VALUE_TYPES = ['text', 'image', 'audio', 'language-detection', 'dictionary', 'json'] as const;

const localizedText = z.union([z.string().min(1), z.record(z.string(), z.string())]);

const preferenceSchema = z.object({
  key: z.string().regex(/^[A-Za-z_][A-Za-z0-9_.-]*$/, 'preference keys are identifiers'),
  type: z.enum(['text', 'password', 'number', 'boolean', 'select', 'file', 'textarea']),
  title: localizedText,
  description: localizedText.optional(),
  required: z.boolean().default(false),
  default: z.union([z.string(), z.number(), z.boolean(), z.null()]).optional(),
  options: z.array(z.object({ value: z.string(), title: localizedText })).optional(),
  /** A "text" field holding a web address: checked on save. */
  format: z.enum(['url']).optional(),
  /** Stored in the credential store, never in the instance record, a hash or a log. */
  secret: z.boolean().default(false),
  /** Part of the configuration hash: changing it changes the results. */
  affectsResult: z.boolean().default(false),
  /** A "file" field: where its file can be downloaded from (http or https). */
  downloadUrl: z
    .string()
    .url()
    .refine((url) => /^https?:\/\//i.test(url), 'the download address is http or https')
    .optional(),
  /** A "file" field: the file name endings the import dialog offers, without the leading dot ("index", "dict.dz"). */
  fileExtensions: z.array(z.string().regex(/^[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)*$/, 'a file name ending without the dot')).optional(),
  /** A "file" field: the folder the import dialog opens in when it exists. */
  importFolder: z.string().optional(),
});

const languagePairSchema = z.object({ source: z.string().min(1), target: z.string().min(1) });

const rangeTest = z.object({ min: z.number().optional(), max: z.number().optional() });
const listTest = z.object({ in: z.array(z.unknown()).optional(), notIn: z.array(z.unknown()).optional() });
const scriptTest = z.object({ any: z.array(z.string()).optional(), all: z.array(z.string()).optional() });
export const conditionTestSchema = z.union([z.boolean(), rangeTest, listTest, scriptTest]);
export const conditionsSchema = z.record(z.string(), conditionTestSchema);

const usageLimitSchema = z.object({
  id: z.string().min(1),
  window: z.enum(['minute', 'hour', 'day', 'month']),
  mode: z.enum(['bucket', 'sliding']).default('bucket'),
  max: z.number().int().positive(),
});

const routingSchema = z.object({
  fallbackFor: z
    .object({
      refs: z.array(z.string()),
      on: z.array(z.enum(['error', 'empty', 'filtered'])),
    })
    .optional(),
});

const templateSchema = z.object({
  id: z.string().min(1),
  title: localizedText,
  values: z.record(z.string(), z.unknown()).default({}),
});

/** What a word book or similar action receives: named fields mapped from a workflow's carry. */
const sinkSchema = z.object({
  kind: z.literal('target-fields'),
  targetFields: z
    .array(
      z.object({
        key: z.string().min(1),
        label: localizedText.optional(),
        required: z.boolean().default(false),
        valueType: z.enum(['text', 'number', 'boolean', 'json']).default('text'),
        allowHtml: z.boolean().default(false),
        defaultValue: z.unknown().optional(),
      }),
    )
    .min(1),
  allowExtraFields: z.boolean().default(false),
});

const capabilitySchema = z.object({
  id: z.string().regex(/^[A-Za-z0-9_.-]+$/, 'capability ids are identifiers'),
  kind: z.enum(CAPABILITY_KINDS),
  title: localizedText.optional(),
  input: z.enum(VALUE_TYPES),
  output: z.enum(VALUE_TYPES),
  languages: z.array(languagePairSchema).optional(),
  /** Preference fields of one capability instance (beside the service's own). */
  preferences: z.array(preferenceSchema).default([]),
  templates: z.array(templateSchema).default([]),
  conditions: conditionsSchema.optional(),
  usageLimits: z.array(usageLimitSchema).default([]),
  routing: routingSchema.optional(),
  historyRetention: z.enum(['none', 'limited', 'unlimited']).optional(),
  historyMaxEntries: z.number().int().positive().optional(),
  streaming: z.boolean().default(false),
  cancellable: z.boolean().default(true),
  sink: sinkSchema.optional(),
});

export const manifestSchema = z
  .object({
    id: z.string().regex(LOCAL_ID_PATTERN, 'the local id takes lower-case letters, digits, dots and hyphens'),
    name: localizedText,
    version: z.string().regex(VERSION_PATTERN, 'the version is MAJOR.MINOR.PATCH'),
    description: localizedText.optional(),
    author: z.string().optional(),
    homepage: z.string().url().optional(),
    /** Where the newest release is listed ({id, version, downloadUrl, sha256}); https only. */
    updateUrl: z.string().url().optional(),
    main: z
      .string()
      .regex(/^(?!\/)(?!.*\.\.)[A-Za-z0-9_./-]+\.js$/, 'the main script is a .js path inside the package'),
    permissions: z.array(z.enum(PERMISSIONS)).default([]),
    preferences: z.array(preferenceSchema).default([]),
    capabilities: z.array(capabilitySchema).min(1, 'an extension declares at least one capability'),
    icon: z.string().optional(),
    iconColor: z.string().optional(),
    locales: z.record(z.string(), z.record(z.string(), z.string())).default({}),
  })
  .superRefine((manifest, ctx) => {
    const seen = new Set<string>();
    manifest.capabilities.forEach((capability, index) => {
      if (seen.has(capability.id)) {
        ctx.addIssue({ code: 'custom', path: ['capabilities', index, 'id'], message: `duplicate capability id ${capability.id}` });
      }
      seen.add(capability.id);
    });
    const keys = new Set<string>();
    manifest.preferences.forEach((preference, index) => {
      if (keys.has(preference.key)) {
        ctx.addIssue({ code: 'custom', path: ['preferences', index, 'key'], message: `duplicate preference key ${preference.key}` });
      }
      keys.add(preference.key);
    });
  });

export type ExtensionManifest = z.infer<typeof manifestSchema>;
export type CapabilityManifest = ExtensionManifest['capabilities'][number];
export type PreferenceField = ExtensionManifest['preferences'][number];
export type UsageLimitRule = CapabilityManifest['usageLimits'][number];
export type Conditions = z.infer<typeof conditionsSchema>;

export type ManifestResult = { ok: true; manifest: ExtensionManifest } | { ok: false; error: string };

/** Parses manifest text or an already parsed object; the error names every bad field. */
export function parseManifest(input: string | unknown): ManifestResult {
  let value = input;
  if (typeof input === 'string') {
    try {
      value = JSON.parse(input);
    } catch (error) {
      return { ok: false, error: `Invalid extension manifest: ${(error as Error).message}` };
    }
  }
  const parsed = manifestSchema.safeParse(value);
  if (parsed.success) return { ok: true, manifest: parsed.data };
  const details = parsed.error.issues.map((issue) => `${issue.path.join('.') || '(root)'}: ${issue.message}`);
  return { ok: false, error: `Invalid extension manifest: ${details.join('; ')}` };
}

export type ExtensionOrigin = 'official' | 'community';
/** Where a package came from: shipped with the program, an official source, or a user's file or link. */
export type InstallSource = 'builtin' | 'official-source' | 'file' | 'url';

export function originOfSource(source: InstallSource): ExtensionOrigin {
  return source === 'builtin' || source === 'official-source' ? 'official' : 'community';
}

export function buildExtensionId(origin: ExtensionOrigin, localId: string): string {
  if (!LOCAL_ID_PATTERN.test(localId)) throw new Error(`Invalid extension local id: ${localId}`);
  return `extension:${origin}/${localId}`;
}

export function parseExtensionId(extensionId: string): { origin: ExtensionOrigin; localId: string } | null {
  const match = /^extension:(official|community)\/(.+)$/.exec(extensionId);
  if (!match || !LOCAL_ID_PATTERN.test(match[2])) return null;
  return { origin: match[1] as ExtensionOrigin, localId: match[2] };
}

/**
 * The extension id a package gets when installed from `source`. A file or link
 * install is community and may not take the place of a built-in extension.
 */
export function identityForInstall(
  manifest: Pick<ExtensionManifest, 'id'>,
  source: InstallSource,
  builtinLocalIds: ReadonlySet<string>,
): { ok: true; extensionId: string; origin: ExtensionOrigin } | { ok: false; error: string } {
  const origin = originOfSource(source);
  if (origin === 'community' && builtinLocalIds.has(manifest.id)) {
    return { ok: false, error: `Extension "${manifest.id}" is built in and cannot be replaced by a community package` };
  }
  return { ok: true, extensionId: buildExtensionId(origin, manifest.id), origin };
}

/** Compares MAJOR.MINOR.PATCH versions; a pre-release sorts before its release. */
export function compareVersions(a: string, b: string): number {
  const split = (v: string) => {
    const [core, pre] = v.split('-', 2);
    return { parts: core.split('.').map((n) => Number.parseInt(n, 10) || 0), pre: pre ?? null };
  };
  const x = split(a);
  const y = split(b);
  for (let i = 0; i < 3; i++) {
    const d = (x.parts[i] ?? 0) - (y.parts[i] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  if (x.pre === y.pre) return 0;
  if (x.pre === null) return 1;
  if (y.pre === null) return -1;
  return x.pre < y.pre ? -1 : 1;
}
