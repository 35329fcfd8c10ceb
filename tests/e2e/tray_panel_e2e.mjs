// End to end: the translation panel opened from the tray menu's "Open Panel"
// translates what the user types there when Enter is pressed. Everything is
// real input through XTest: a right click on the program's icon in an XEmbed
// tray (Debian's trayer), a click on the menu item, typing, Enter. A real
// Apertium APy translates, behind a loopback relay that records what reaches
// it; the check is the text APy received and the card's text in the panel,
// with the panel's pixels on screen showing a card.
//
// Env: VELNOR_BIN, VELNOR_SOURCE, VELNOR_E2E_ARTIFACTS, LOCALAPPDATA, DISPLAY (with openbox).
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { join } from 'node:path';
import {
  APERTIUM_REF, apertiumOnlyProfile, apyTranslateUrl, cardText, click, isVisible, missingTools, panelState, screenshot, waitFor,
  waitForProgram, windowRect, xdotool,
} from './main_road.mjs';
import { writeRgbPng } from './png.mjs';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const TYPED = 'The house is red.';
const TRAY = { x: 0, y: 0, width: 400, height: 32 };
const ACCENT = [0x3b, 0x82, 0xf6];
// The middle of the menu's first item: 4 px frame, a 30 px header, half a 30 px row.
const OPEN_PANEL_ROW_Y = 4 + 30 + 15;

const tools = missingTools();
for (const tool of ['trayer', 'tesseract']) if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) tools.push(tool);
if (tools.length) {
  console.log(`SKIP: this end-to-end check needs ${tools.join(', ')}`);
  process.exit(77);
}

/** A loopback relay in front of APy that keeps the text of every translate request it passes on. */
function startRelay(target) {
  const asked = [];
  const upstream = new URL(target);
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/translate') asked.push(url.searchParams.get('q') ?? '');
    const forward = request({ host: upstream.hostname, port: upstream.port, path: req.url, method: req.method, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    });
    forward.on('error', () => res.writeHead(502).end());
    req.pipe(forward);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ url: `http://127.0.0.1:${server.address().port}`, asked, close: () => server.close() })),
  );
}

function screenArea(rect) {
  const out = spawnSync('python3', [join(import.meta.dirname, 'root_pixel.py'), 'area', ...[rect.x, rect.y, rect.width, rect.height].map(String)], { encoding: 'utf8', maxBuffer: 64 << 20 });
  return JSON.parse(out.stdout);
}

/** The middle of the program's icon in the tray: the centre of its accent-coloured pixels. */
function trayIconPoint() {
  const rows = screenArea(TRAY);
  let n = 0;
  let sx = 0;
  let sy = 0;
  rows.forEach((row, y) =>
    row.forEach((p, x) => {
      if (p.every((v, i) => Math.abs(v - ACCENT[i]) <= 24)) {
        n++;
        sx += x;
        sy += y;
      }
    }),
  );
  return n >= 40 ? { x: TRAY.x + Math.round(sx / n), y: TRAY.y + Math.round(sy / n) } : null;
}

const { apy, ai } = await apertiumOnlyProfile();
const relay = await startRelay(apy.url);
// Apertium is reached through the relay.
const instancesFile = join(process.env.LOCALAPPDATA, 'Velnor', 'config', 'instances.json');
writeFileSync(instancesFile, readFileSync(instancesFile, 'utf8').replaceAll(apy.url, relay.url));

const tray = spawn('trayer', ['--edge', 'top', '--align', 'left', '--widthtype', 'pixel', '--width', String(TRAY.width), '--heighttype', 'pixel',
  '--height', String(TRAY.height), '--tint', '0x202020', '--transparent', 'true', '--alpha', '0', '--SetDockType', 'false', '--SetPartialStrut', 'false'],
{ stdio: 'ignore' });
// A failed check ends the script through process.exit, past the finally below.
process.on('exit', () => tray.exitCode === null && tray.kill('SIGTERM'));
try {
  await runSession(bin, async (wd) => {
    await waitForProgram(wd);
    const expected = await fetch(apyTranslateUrl(apy.url, TYPED)).then((r) => r.json()).then((j) => j.responseData?.translatedText?.trim() ?? null, () => null);
    const icon = await waitFor('the program icon in the tray', trayIconPoint, 120_000, 250);

    // Right click on the icon: the tray menu; then its first item, "Open Panel",
    // below the menu's header (the menu is a page of the light window). A menu
    // that closed before the click landed is opened again.
    const before = relay.asked.length;
    await waitFor('the panel opened from the tray menu', async () => {
      const menu = await waitFor('the tray menu', async () => {
        if (await isVisible(wd, 'capsule')) return windowRect(wd, 'capsule');
        xdotool('mousemove', String(icon.x), String(icon.y), 'click', '3');
        return null;
      }, 30_000, 1000);
      screenshot('tray-menu');
      click(menu.x + 100, menu.y + OPEN_PANEL_ROW_Y);
      return waitFor('the translation panel shown', () => isVisible(wd, 'translation'), 10_000, 100).catch(() => false);
    }, 90_000, 500);
    const panel = await windowRect(wd, 'translation');

    // What the user types goes into the panel's input; Enter translates it.
    const typed = await waitFor('the typed text in the panel input', async () => {
      if ((await panelState(wd))?.inputText === TYPED) return true;
      xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
      xdotool('type', '--delay', '40', TYPED);
      return (await panelState(wd))?.inputText === TYPED;
    }, 30_000, 500).catch(() => null);
    xdotool('key', '--clearmodifiers', 'Return');
    const state = await waitFor('the Apertium card with a result', async () => {
      const s = await panelState(wd);
      const card = s?.sources?.[APERTIUM_REF];
      return card && card.status !== 'loading' && cardText(card) ? s : null;
    }, 60_000, 200).catch(() => null);
    screenshot('tray-panel-translated');
    check('the typed text is in the panel input', typed === true, JSON.stringify((await panelState(wd).catch(() => null))?.inputText));
    check('Apertium received the typed text', relay.asked.slice(before).includes(TYPED), JSON.stringify(relay.asked));
    check("the card shows APy's translation", !!expected && cardText(state?.sources?.[APERTIUM_REF]).trim() === expected,
      `${JSON.stringify(state?.sources?.[APERTIUM_REF])} vs ${JSON.stringify(expected)}`);
    // The card's text as the screen shows it: the panel's pixels, read back by Tesseract.
    const shot = join(process.env.VELNOR_E2E_ARTIFACTS ?? '.', 'tray-panel.png');
    writeRgbPng(shot, screenArea(panel));
    const seen = spawnSync('tesseract', [shot, 'stdout'], { encoding: 'utf8' }).stdout ?? '';
    check('the panel on screen shows the translation', !!expected && seen.replace(/\s+/g, ' ').includes(expected), JSON.stringify(seen));
  });
} finally {
  if (tray.exitCode === null) tray.kill('SIGTERM');
  relay.close();
  await apy.stop();
  ai.close?.();
}
