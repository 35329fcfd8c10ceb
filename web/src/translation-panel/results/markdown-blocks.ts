// A growing text is split into blocks at every run of two or more line
// breaks; each block keeps its trailing separator, so a streamed answer
// changes only its last block.
export function splitMarkdownBlocks(text: string): string[] {
  const blocks: string[] = [];
  const separator = /\n{2,}/g;
  let start = 0;
  for (let match = separator.exec(text); match; match = separator.exec(text)) {
    blocks.push(text.slice(start, match.index + match[0].length));
    start = match.index + match[0].length;
  }
  if (start < text.length) blocks.push(text.slice(start));
  return blocks;
}
