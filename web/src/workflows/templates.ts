// `{{path}}` text templates over JSON data.
import { checkJsonPath, queryJsonPathOrThrow } from './jsonPath';

export interface TemplateOptions {
  template: string;
  join?: string;
  fallback?: string;
  missingBehavior?: 'empty' | 'fallback' | 'fail';
  htmlEscape?: boolean;
  /** The error code when a match is an object (text render's own by default). */
  objectToTextCode?: string;
}

const PLACEHOLDER = /\{\{([^{}]*)\}\}/g;

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

const isScalar = (v: unknown) => v === null || ['string', 'number', 'boolean'].includes(typeof v);

/** A match as text; null when it is (or holds) an object. */
export function matchText(value: unknown, join: string): string | null {
  if (value === null || value === undefined) return '';
  if (isScalar(value)) return String(value);
  if (Array.isArray(value) && value.every(isScalar)) return value.map((v) => (v === null ? '' : String(v))).join(join);
  return null;
}

/** The placeholder paths of a template. */
export function templatePaths(template: string): string[] {
  return [...template.matchAll(PLACEHOLDER)].map((m) => m[1].trim());
}

/** The first placeholder whose path fails the checks, or null. */
export function invalidTemplatePath(template: string): string | null {
  return templatePaths(template).find((p) => !checkJsonPath(p, { allowShorthand: true }).ok) ?? null;
}

export function renderTemplate(data: unknown, options: TemplateOptions): string {
  const join = options.join ?? '\n';
  const escape = (text: string) => (options.htmlEscape ? escapeHtml(text) : text);
  return options.template.replace(PLACEHOLDER, (_whole, inner: string) => {
    const path = inner.trim();
    const matches = queryJsonPathOrThrow(data, path, { allowShorthand: true });
    if (matches.length === 0) {
      if (options.missingBehavior === 'fallback') return escape(options.fallback ?? '');
      if (options.missingBehavior === 'fail') throw new Error(`workflow.error.textRenderMissing:${canonical(path)}`);
      return '';
    }
    const texts = matches.map((m) => {
      const text = matchText(m, join);
      if (text === null) throw new Error(`${options.objectToTextCode ?? 'workflow.error.textRenderObjectToText'}:${canonical(path)}`);
      return text;
    });
    return escape(texts.join(join));
  });
}

function canonical(path: string): string {
  const checked = checkJsonPath(path, { allowShorthand: true });
  return checked.ok ? checked.path : path;
}
