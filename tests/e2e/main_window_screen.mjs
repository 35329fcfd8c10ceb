// The main window on the screen, for end-to-end scripts: the part of its
// content they compare, its sidebar clicked through XTest, and a screenshot
// of the whole screen (the X server's root window, read by GTK's own Python)
// for a failure.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ipc } from './panel_fixture.mjs';

const here = dirname(fileURLToPath(import.meta.url));

// Part of the main window's content on screen, from its left edge: the
// sidebar and the top of the page beside it, below the title bar and inside
// the rounded corners (the screen is read pixel by pixel: a part is quicker).
export async function mainContentRect(wd) {
  const position = await ipc(wd, 'plugin:window|inner_position', { label: 'main' });
  const size = await ipc(wd, 'plugin:window|inner_size', { label: 'main' });
  const inset = 12, top = 48;
  return {
    x: position.x + inset, y: position.y + top,
    width: Math.min(size.width - 2 * inset, 640), height: Math.min(size.height - top - inset, 400),
  };
}

// The whole screen as `NAME.png` among the artifacts: its path, or why there is none.
export function screenshot(name) {
  const dir = process.env.VELNOR_E2E_ARTIFACTS ?? '.';
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  const made = spawnSync('/usr/bin/python3', [join(here, 'source_app.py'), 'screenshot', path]);
  return made.status === 0 ? path : `(no screenshot: ${made.stderr})`;
}

// The screen point of the middle of a page element (physical pixels).
async function screenPointOf(wd, selector) {
  const position = await ipc(wd, 'plugin:window|inner_position', { label: 'main' });
  const box = await wd.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: (r.x + r.width / 2) * devicePixelRatio, y: (r.y + r.height / 2) * devicePixelRatio };`, [selector]);
  return { x: Math.round(position.x + box.x), y: Math.round(position.y + box.y) };
}

// Clicks a section in the sidebar through XTest: whether the page opened it.
export async function openSection(wd, id) {
  const point = await screenPointOf(wd, `.vl-nav [data-section="${id}"]`);
  execFileSync('xdotool', ['mousemove', String(point.x), String(point.y)]);
  execFileSync('xdotool', ['click', '1']);
  return wd.waitFor(`the ${id} section`, () => wd.execute(
    'return document.querySelector(arguments[0])?.getAttribute("aria-current") === "page";',
    [`.vl-nav [data-section="${id}"]`]), 30000).then(() => true, () => false);
}
