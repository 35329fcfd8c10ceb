#!/usr/bin/env node
// Browser checks of the settings pages: builds the test-only page, serves it
// on 127.0.0.1, drives Debian's chromium with playwright-core, and writes
// screenshots to e2e-artifacts/. Exits non-zero when a check fails.
import { createReadStream } from 'node:fs';
import { mkdir, mkdtemp, readdir, rm, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { checks } from '../e2e/settings.checks.mjs';

const webDir = resolve(import.meta.dirname, '..');
const artifacts = join(webDir, 'e2e-artifacts');
const buildDir = join(artifacts, 'harness-build');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.map': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

function serve(root) {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (!file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      response.writeHead(200, { 'content-type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
      createReadStream(file).pipe(response);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolveServer) => server.listen(0, '127.0.0.1', () => resolveServer(server)));
}

async function main() {
  await mkdir(artifacts, { recursive: true });
  for (const name of await readdir(artifacts)) {
    if (name.endsWith('.png')) await rm(join(artifacts, name));
  }
  await build({ configFile: join(webDir, 'e2e', 'vite.e2e.config.mjs') });
  const server = await serve(buildDir);
  const baseUrl = `http://127.0.0.1:${server.address().port}/`;
  const profile = await mkdtemp(join(tmpdir(), 'velnor-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 960, height: 680 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') pageErrors.push(message.text());
  });
  page.setDefaultTimeout(10_000);

  let passed = 0;
  let failed = 0;
  try {
    await page.goto(baseUrl);
    for (const check of checks) {
      const shot = (name) => page.screenshot({ path: join(artifacts, `${name}.png`) });
      const errorsBefore = pageErrors.length;
      try {
        await check.run({ page, shot, baseUrl });
        const newErrors = pageErrors.slice(errorsBefore);
        if (newErrors.length > 0) throw new Error(`page errors: ${newErrors.join(' | ')}`);
        passed += 1;
        console.log(`ok - ${check.name}`);
      } catch (error) {
        failed += 1;
        console.log(`FAIL - ${check.name}\n    ${String(error?.message ?? error).split('\n').join('\n    ')}`);
        await page.screenshot({ path: join(artifacts, `failed-${passed + failed}.png`) }).catch(() => {});
      }
    }
  } finally {
    await context.close();
    server.close();
    await rm(profile, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

main().then(
  (code) => process.exit(code),
  (error) => {
    console.error(error);
    console.log('0 passed, 1 failed');
    process.exit(1);
  },
);
