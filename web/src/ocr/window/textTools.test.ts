import { describe, expect, it } from 'vitest';
import { applyTextTool, type TextToolId } from './textTools';

describe('OCR text tools', () => {
  it.each<[TextToolId, string, string]>([
    ['removeBlankLines', 'a\n\n  \nb\n\t\nc', 'a\nb\nc'],
    ['removeBlankLines', '  a  \n\nb', '  a  \nb'],
    ['mergeLines', 'first line\nsecond   line\n\nthird', 'first line second line third'],
    ['mergeLines', '  lead\ntrail  ', 'lead trail'],
    ['mergeLines', 'tab\there\nx', 'tab\there x'],
    ['trimLines', '  a  \n\tb\t\n\n c', 'a\nb\n\nc'],
    ['removeAllSpaces', 'a b\u3000c\td\n e', 'abc\td\ne'],
  ])('%s turns %j into %j', (tool, input, expected) => {
    expect(applyTextTool(tool, input)).toBe(expected);
  });

  it('does nothing without text', () => {
    expect(applyTextTool('mergeLines', '')).toBeNull();
    expect(applyTextTool('trimLines', null)).toBeNull();
  });
});
