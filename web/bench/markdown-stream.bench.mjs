// Markdown streaming benchmark: a 20 KB answer arrives in 400 growing chunks
// into one card. Each chunk is rendered block by block (as the panel does)
// and, in the same run, as the whole text; prints the time per chunk of both,
// their ratio (target ≥ 5) and the slowest block-by-block chunk (target
// ≤ 16 ms). Drives Debian's chromium with playwright-core.
// Run: node bench/markdown-stream.bench.mjs (from web/).
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'rolldown';

const here = fileURLToPath(new URL('.', import.meta.url));
const out = mkdtempSync(join(here, '..', 'node_modules', '.cache', 'md-bench-'));
const file = join(out, 'entry.js');
await build({
  input: join(here, 'markdown-stream-entry.tsx'),
  platform: 'browser',
  transform: { jsx: 'react-jsx', define: { 'process.env.NODE_ENV': '"production"' } },
  output: { file, format: 'iife' },
  logLevel: 'silent',
});

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: readFileSync(file, 'utf8') });
  const { blocksMs, wholeMs, length } = await page.evaluate(() => window.runMarkdownBench(400, 20_000));
  const sum = (list) => list.reduce((a, b) => a + b, 0);
  const perChunk = (list) => sum(list) / list.length;
  const ratio = perChunk(wholeMs) / perChunk(blocksMs);
  const slowest = Math.max(...blocksMs);
  const sorted = [...blocksMs].sort((a, b) => a - b);
  const p95 = sorted[Math.ceil(0.95 * sorted.length) - 1];
  console.log(
    `markdown-stream chars=${length} chunks=${blocksMs.length} blocksPerChunkMs=${perChunk(blocksMs).toFixed(2)} wholePerChunkMs=${perChunk(wholeMs).toFixed(2)} ratio=${ratio.toFixed(1)} (target >= 5) maxBlocksChunkMs=${slowest.toFixed(1)} p95BlocksChunkMs=${p95.toFixed(1)} firstChunkMs=${blocksMs[0].toFixed(1)} (target: every chunk <= 16)`,
  );
} finally {
  await browser.close();
  rmSync(out, { recursive: true, force: true });
}
