// The text clean-ups of the built-in text executables. Every mode not listed
// returns the text unchanged.

export function changeCase(text: string, type: unknown): string {
  switch (type) {
    case 'uppercase':
      return text.toUpperCase();
    case 'lowercase':
      return text.toLowerCase();
    case 'title-case':
      return text.replace(/\S+/g, (word) => word.charAt(0).toUpperCase() + word.slice(1));
    default:
      return text;
  }
}

function removeLinebreaks(text: string): string {
  return text
    .replace(/\r\n?/g, '\n')
    .split(/\n{2,}/)
    .map((paragraph) => paragraph.replace(/\n/g, ' ').trim())
    .filter((paragraph) => paragraph !== '')
    .join('\n\n');
}

function fullwidthToHalfwidth(text: string): string {
  return text.replace(/[\uFF01-\uFF5E\u3000]/g, (c) => (c === '\u3000' ? ' ' : String.fromCharCode(c.charCodeAt(0) - 0xfee0)));
}

export function stripMarkdown(text: string): string {
  const blocks: string[] = [];
  let out = text.replace(/^```[^\n]*\n([\s\S]*?)^```[ \t]*$/gm, (_m, body: string) => {
    blocks.push(body.replace(/\n$/, ''));
    return `\u0000${blocks.length - 1}\u0000`;
  });
  out = out
    .replace(/`([^`\n]+)`/g, '$1')
    .replace(/^#{1,6}[ \t]+/gm, '')
    .replace(/\*\*\*(.+?)\*\*\*/g, '$1')
    .replace(/___(.+?)___/g, '$1')
    .replace(/\*\*(.+?)\*\*/g, '$1')
    .replace(/__(.+?)__/g, '$1')
    .replace(/(^|\W)\*(?!\s)(.+?)(?<!\s)\*(?=\W|$)/g, '$1$2')
    .replace(/\b_(.+?)_\b/g, '$1')
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/^>[ ]?/gm, '')
    .replace(/^([-*_])(?:[ \t]*\1){2,}[ \t]*$/gm, '')
    .replace(/^[-*+][ \t]+/gm, '')
    .replace(/^\d+\.[ \t]+/gm, '');
  out = out.replace(/\u0000(\d+)\u0000/g, (_m, index: string) => blocks[Number(index)]);
  return out.trim();
}

export function cleanText(text: string, type: unknown): string {
  switch (type) {
    case 'trim':
      return text.trim().replace(/[ \t]+/g, ' ');
    case 'fullwidth-to-halfwidth':
      return fullwidthToHalfwidth(text);
    case 'remove-linebreaks':
      return removeLinebreaks(text);
    case 'strip-markdown':
      return stripMarkdown(text);
    default:
      return text;
  }
}

const escapeRegExp = (value: string) => value.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export interface ReplaceOptions {
  find?: unknown;
  replace?: unknown;
  useRegex?: unknown;
  caseSensitive?: unknown;
}

/** Replaces every match; an invalid pattern leaves the text as it is. A fresh expression per call keeps no state. */
export function replaceText(text: string, options: ReplaceOptions): string {
  const find = typeof options.find === 'string' ? options.find : '';
  if (find === '') return text;
  const replacement = typeof options.replace === 'string' ? options.replace : '';
  const flags = options.caseSensitive === false ? 'gi' : 'g';
  let pattern: RegExp;
  try {
    pattern = new RegExp(options.useRegex === true ? find : escapeRegExp(find), flags);
  } catch {
    return text;
  }
  return options.useRegex === true ? text.replace(pattern, replacement) : text.replace(pattern, () => replacement);
}
