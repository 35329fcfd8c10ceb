// The capsule's show on the real program: each round hides the capsule, puts
// the pointer at the next of four places, and emits `debug_capsule_trigger`
// (through `capsule.trigger`, which answers the host's emission time). An X
// client watching the capsule window (bench/x11_window_watch.py) notes when
// the window stands mapped at the new place; the round's figure is that
// moment minus the host's emission time, both on the system clock.
//
// Env: VELNOR_BIN, CAPSULE_SHOW_ROUNDS (100), CAPSULE_SHOW_HIDDEN_MS (0): how
// long the capsule stays hidden before each trigger (longer than the host's
// release delay, 3 s, each show follows a window that gave its memory back),
// CAPSULE_SHOW_COMPOSITOR=1: run xcompmgr on the display for the whole run.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { check, rawIpcScript, runSession } from '../tests/e2e/webdriver.mjs';

const rounds = Number(process.env.CAPSULE_SHOW_ROUNDS ?? 100);
const hiddenMs = Number(process.env.CAPSULE_SHOW_HIDDEN_MS ?? 0);
const warmup = 5;
const here = dirname(fileURLToPath(import.meta.url));
const places = [
  { x: 300, y: 300 },
  { x: 900, y: 300 },
  { x: 300, y: 700 },
  { x: 900, y: 700 },
];

const busCall = `
  const done = arguments[arguments.length - 1];
  window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r }), (e) => done({ err: String(e && e.message || e) }));
`;
async function bus(wd, id, args = {}) {
  const answer = await wd.executeAsync(busCall, [id, args]);
  if (answer.err !== undefined) throw new Error(`${id}: ${answer.err}`);
  return answer.ok;
}
async function hostCall(wd, cmd, args = {}) {
  const { reply } = await wd.executeAsync(rawIpcScript, [JSON.stringify({ cmd, args })]);
  const parsed = reply === undefined ? undefined : JSON.parse(reply);
  return parsed?.ok ?? parsed;
}

/** The watcher's lines as {t, mapped, x, y}, and a wait for the first one from an index on that passes a test. */
function watch(hwnd) {
  const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const child = spawn(python, [join(here, 'x11_window_watch.py'), hwnd], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let wake = () => {};
  createInterface({ input: child.stdout }).on('line', (text) => {
    const [t, mapped, x, y] = text.split(' ').map(Number);
    lines.push({ t, mapped: mapped === 1, x, y });
    wake();
  });
  const waitFor = (from, test, ms = 10000) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the capsule window did not reach the awaited state; last lines ${JSON.stringify(lines.slice(-6))}`)), ms);
      const look = () => {
        const hit = lines.slice(from).find(test);
        if (!hit) return;
        clearTimeout(timer);
        wake = () => {};
        resolve(hit);
      };
      wake = look;
      look();
    });
  return { lines, waitFor, stop: () => child.kill() };
}

// The capsule opens below the cursor, centred: its corner lies left of and just below the cursor.
const atPlace = (place) => (line) => line.mapped && line.x <= place.x && line.x >= place.x - 300 && line.y >= place.y - 80 && line.y <= place.y + 60;

const percentile = (xs, p) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.round(p * (sorted.length - 1)))];
};

const compositor = process.env.CAPSULE_SHOW_COMPOSITOR === '1' ? spawn('xcompmgr', [], { stdio: 'ignore' }) : null;
process.on('exit', () => compositor?.kill());

await runSession(process.env.VELNOR_BIN, async (wd) => {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
  await wd.waitFor('the capsule page ready', async () => {
    const answer = await wd.executeAsync(busCall, ['capsule.getState', {}]);
    return answer.ok !== undefined;
  }, 60000);
  const windows = await hostCall(wd, 'debug_list_windows');
  const capsule = windows.find((w) => w.label === 'capsule');
  check('the capsule window exists', !!capsule, JSON.stringify(windows));
  const watcher = watch(capsule.hwnd);
  const samples = [];
  let unanswered = 0;
  try {
    await watcher.waitFor(0, () => true, 60000);
    for (let round = 0; round < warmup + rounds; round++) {
      await bus(wd, 'capsule.hide');
      await watcher.waitFor(0, () => watcher.lines.length > 0 && !watcher.lines.at(-1).mapped);
      if (hiddenMs > 0) await new Promise((resolve) => setTimeout(resolve, hiddenMs));
      const place = places[round % places.length];
      execFileSync('xdotool', ['mousemove', String(place.x), String(place.y)]);
      const from = watcher.lines.length;
      const answer = await bus(wd, 'capsule.trigger', { text: 'velnor capsule bench' });
      const emittedAtMs = answer?.processed?.emittedAtMs;
      // The page answers its processing within 1.5 s; a round without it has no emission time.
      if (typeof emittedAtMs !== 'number') {
        unanswered++;
        continue;
      }
      const shown = await watcher.waitFor(from, (line) => line.t >= emittedAtMs - 1 && atPlace(place)(line));
      if (round >= warmup) samples.push(shown.t - emittedAtMs);
    }
  } finally {
    watcher.stop();
  }
  const condition = `${compositor ? 'with' : 'without'} a compositor${hiddenMs ? `, each after ${hiddenMs} ms hidden` : ''}`;
  console.log(`capsule show, ${samples.length} debug_capsule_trigger emissions, ${condition}`);
  console.log(`emission → mapped at the new place: median ${percentile(samples, 0.5).toFixed(1)} ms (goal < 40), p99 ${percentile(samples, 0.99).toFixed(1)} ms (goal < 100)`);
  if (unanswered) console.log(`${unanswered} round(s) left out: the page did not report the trigger processed within 1.5 s`);
  console.log(`min ${Math.min(...samples).toFixed(1)} ms, max ${Math.max(...samples).toFixed(1)} ms`);
});
