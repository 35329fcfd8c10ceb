// A growing markdown text split into top-level blocks, so that a streamed
// answer changes only its last block. A block ends at a run of blank lines
// unless a code fence is open or the next line is indented (a list item's
// continuation or indented code); each block keeps its trailing blank lines.

export interface BlockSplit {
  text: string;
  blocks: string[];
  /** Offset of each block in `text`. */
  starts: number[];
}

const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/;

interface Fence {
  char: string;
  length: number;
}

function fenceChange(line: string, open: Fence | null): Fence | null | undefined {
  const match = FENCE.exec(line);
  if (!match) return undefined;
  const marker = match[1];
  if (!open) return marker[0] === '`' && match[2].includes('`') ? undefined : { char: marker[0], length: marker.length };
  return marker[0] === open.char && marker.length >= open.length && match[2].trim() === '' ? null : undefined;
}

const isBlank = (line: string) => line.trim() === '';
const isIndented = (line: string) => line.startsWith(' ') || line.startsWith('\t');

/** Splits `text` from `from` (a block start) to its end; offsets are in `text`. */
function scan(text: string, from: number): { blocks: string[]; starts: number[] } {
  const blocks: string[] = [];
  const starts: number[] = [];
  let blockStart = from;
  let fence: Fence | null = null;
  let afterBlank = false;
  let lineStart = from;
  while (lineStart < text.length) {
    const newline = text.indexOf('\n', lineStart);
    const lineEnd = newline === -1 ? text.length : newline;
    const line = text.slice(lineStart, lineEnd);
    if (fence) {
      if (fenceChange(line, fence) === null) fence = null;
    } else if (isBlank(line)) {
      afterBlank = true;
    } else {
      if (afterBlank && !isIndented(line) && lineStart > blockStart) {
        starts.push(blockStart);
        blocks.push(text.slice(blockStart, lineStart));
        blockStart = lineStart;
      }
      afterBlank = false;
      const opened = fenceChange(line, null);
      if (opened) fence = opened;
    }
    lineStart = newline === -1 ? text.length : newline + 1;
  }
  if (blockStart < text.length) {
    starts.push(blockStart);
    blocks.push(text.slice(blockStart));
  }
  return { blocks, starts };
}

export function splitMarkdownBlocks(text: string): string[] {
  return scan(text, 0).blocks;
}

/**
 * The blocks of `text`, reusing `previous` when `text` only grew from it:
 * every block but the last stays as it was (the same strings), and only the
 * tail from the last block's start is scanned again.
 */
export function extendMarkdownBlocks(previous: BlockSplit | null, text: string): BlockSplit {
  if (previous && previous.blocks.length > 0 && text.length >= previous.text.length && text.startsWith(previous.text)) {
    if (text.length === previous.text.length) return previous;
    const keep = previous.blocks.length - 1;
    const tail = scan(text, previous.starts[keep]);
    return { text, blocks: previous.blocks.slice(0, keep).concat(tail.blocks), starts: previous.starts.slice(0, keep).concat(tail.starts) };
  }
  return { text, ...scan(text, 0) };
}
