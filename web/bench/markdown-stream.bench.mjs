// Markdown streaming benchmark: a 20 KB answer arrives in 400 growing chunks
// into one card. Each chunk is rendered block by block (as the panel does)
// and, in the same run, as the whole text; prints the time per chunk of both,
// their ratio (target ≥ 5) and the slowest block-by-block chunk (target
// ≤ 16 ms, layout included). Each pass runs in a fresh page, so the
// script engine starts cold every time; VELNOR_BENCH_PASSES sets how many
// (default 3). Drives Debian's chromium with playwright-core.
// Run: node bench/markdown-stream.bench.mjs (from web/).
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'rolldown';

const here = fileURLToPath(new URL('.', import.meta.url));
const cache = join(here, '..', 'node_modules', '.cache');
mkdirSync(cache, { recursive: true });
const out = mkdtempSync(join(cache, 'md-bench-'));
const passes = Number(process.env.VELNOR_BENCH_PASSES ?? 3);
const file = join(out, 'entry.js');
await build({
  input: join(here, 'markdown-stream-entry.tsx'),
  platform: 'browser',
  transform: { jsx: 'react-jsx', define: { 'process.env.NODE_ENV': '"production"' } },
  output: { file, format: 'iife' },
  logLevel: 'silent',
});

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
const sum = (list) => list.reduce((a, b) => a + b, 0);
const perChunk = (list) => sum(list) / list.length;
try {
  const script = readFileSync(file, 'utf8');
  for (let pass = 1; pass <= passes; pass++) {
    const page = await browser.newPage();
    await page.setContent('<!doctype html><html><body></body></html>');
    await page.addScriptTag({ content: script });
    const { blocksMs, wholeMs, length } = await page.evaluate(() => window.runMarkdownBench(400, 20_000));
    await page.close();
    const ratio = perChunk(wholeMs) / perChunk(blocksMs);
    const sorted = [...blocksMs].sort((a, b) => a - b);
    const slowest = sorted.at(-1);
    const p95 = sorted[Math.ceil(0.95 * sorted.length) - 1];
    const over = blocksMs.filter((ms) => ms > 16).length;
    console.log(
      `markdown-stream pass=${pass} chars=${length} chunks=${blocksMs.length} blocksPerChunkMs=${perChunk(blocksMs).toFixed(2)} wholePerChunkMs=${perChunk(wholeMs).toFixed(2)} ratio=${ratio.toFixed(1)} (target >= 5) maxBlocksChunkMs=${slowest.toFixed(1)} (target <= 16) p95BlocksChunkMs=${p95.toFixed(1)} chunksOver16Ms=${over} firstChunkMs=${blocksMs[0].toFixed(1)}`,
    );
  }
} finally {
  await browser.close();
  rmSync(out, { recursive: true, force: true });
}
