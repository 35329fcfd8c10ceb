import { describe, expect, it } from 'vitest';
import { changeCase, cleanText, replaceText, stripMarkdown } from './textTransforms';

describe('text clean-ups', () => {
  it.each([
    ['uppercase', 'velnor', 'VELNOR'],
    ['lowercase', 'VeLnor', 'velnor'],
    ['title-case', 'hello  wOrld', 'Hello  WOrld'],
    ['other', 'x', 'x'],
  ])('change case %s', (type, input, output) => expect(changeCase(input, type)).toBe(output));

  it('cleans text by mode', () => {
    expect(cleanText('a\r\nb\n\n\nc', 'remove-linebreaks')).toBe('a b\n\nc');
    expect(cleanText('  a \t  b ', 'trim')).toBe('a b');
    expect(cleanText('ＡＢＣ１\u3000！', 'fullwidth-to-halfwidth')).toBe('ABC1 !');
  });

  it('strips markdown but keeps code blocks', () => {
    const md = '# Title\n\n**bold** and *it* and `code`\n\n> quote\n- item\n1. one\n---\n[link](http://x) ![alt](y.png)\n```js\nlet a = *b*;\n```';
    expect(stripMarkdown(md)).toBe('Title\n\nbold and it and code\n\nquote\nitem\none\n\nlink alt\nlet a = *b*;');
  });

  it('replaces literally, by regex, and leaves an invalid pattern alone', () => {
    expect(replaceText('a.b.c', { find: '.', replace: '-' })).toBe('a-b-c');
    expect(replaceText('Aa', { find: 'a', replace: 'x', caseSensitive: false })).toBe('xx');
    expect(replaceText('a1b22', { find: '\\d+', replace: '#', useRegex: true })).toBe('a#b#');
    expect(replaceText('abc', { find: '(', replace: '#', useRegex: true })).toBe('abc');
    expect(replaceText('abc', { find: '', replace: '#' })).toBe('abc');
  });
});
