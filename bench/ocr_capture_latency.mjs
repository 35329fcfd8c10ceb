// A screenshot capture's recognition on the real program against the
// built-in Tesseract OCR alone on the same crop, in the same run. Each round
// puts known text on the screen (xmessage), starts a capture with
// ocr.debugStartScreenshotCapture and drags over the text with XTest; main
// notes when the host's "ocr:capture:done" reaches it and when the
// recognition flow hands its `setRecognizeResult` to the store (the line the
// flow logs just before). Then the same crop goes once through `native_ocr`
// alone, over the page's own IPC with the arguments the built-in service
// sends. Prints every round, the medians, the ratio flow / alone and the
// load average; the first WARMUP rounds (engines, OCR window) are left out.
//
// Env: VELNOR_BIN, OCR_CAPTURE_ROUNDS (15), OCR_CAPTURE_WARMUP (2),
// OCR_CAPTURE_LINES (8 lines of text on screen).
// Run through bench/ocr_capture_latency.sh.
import { execFileSync, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { showNote } from '../tests/e2e/note_window.mjs';
import { rawIpcScript, runSession } from '../tests/e2e/webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const rounds = Number(process.env.OCR_CAPTURE_ROUNDS ?? 15);
const warmup = Number(process.env.OCR_CAPTURE_WARMUP ?? 2);
for (const tool of ['xdotool', 'xmessage', 'tesseract']) {
  if (spawnSync('which', [tool]).status !== 0) {
    console.log(`SKIP: needs ${tool}`);
    process.exit(77);
  }
}
const sh = (cmd, ...args) => execFileSync(cmd, args.map(String)).toString().trim();
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// Lines of the server's one font (fixed, 6 × 13); 24 make a crop of about 485 × 580.
const PANGRAMS = [
  'THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG',
  'Velnor reads the text of any window on screen',
  'Pack my box with five dozen liquor jugs today',
  'Sphinx of black quartz, judge my vow',
  'How vexingly quick daft zebras jump at dawn',
  'The five boxing wizards jump quickly uphill',
];
const LINES = Array.from({ length: Number(process.env.OCR_CAPTURE_LINES ?? 8) }, (_, i) => `${String(i + 1).padStart(2, '0')} ${PANGRAMS[i % PANGRAMS.length]}`);

// In main: when "ocr:capture:done" reaches the page (before the capture flow
// sees it) and when the flow logs the line that precedes its setRecognizeResult.
const HOOKS = `
  if (window.__ocrBench) return true;
  const bench = (window.__ocrBench = { done: {}, run: {}, result: {}, chars: {} });
  const events = window.__VELNOR_EVENTS__;
  const deliver = events.deliver;
  events.deliver = function (message) {
    if (message && message.event === 'ocr:capture:done') bench.done[message.payload.sessionId] = { at: performance.now(), wall: Date.now(), ...message.payload };
    return deliver.apply(this, arguments);
  };
  const info = console.info;
  console.info = function (first) {
    const text = String(first);
    let m = /^\\[ocr-timing\\] \\[(\\d+)\\] === TOTAL recognize flow/.exec(text);
    if (m) bench.result[m[1]] = performance.now();
    m = /^\\[ocr-timing\\] \\[(\\d+)\\] recognize\\.run \\(([^)]*)\\): (\\d+)ms/.exec(text);
    if (m) bench.run[m[1]] = { service: m[2], ms: Number(m[3]) };
    m = /^\\[ocr-timing\\] \\[(\\d+)\\] session complete: ocr=\\d+ms\\((\\d+)ch via/.exec(text);
    if (m) bench.chars[m[1]] = Number(m[2]);
    return info.apply(this, arguments);
  };
  return events.deliver !== deliver;
`;

// native_ocr alone over the page's IPC, timed in the page.
const ALONE = `
  const done = arguments[arguments.length - 1];
  const started = performance.now();
  window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: 'native_ocr', args: arguments[0] })).then(
    (raw) => { const ms = performance.now() - started; const reply = typeof raw === 'string' ? JSON.parse(raw) : raw; done({ ms, reply }); },
    (e) => done({ ms: performance.now() - started, reply: { err: String(e) } }),
  );
`;

const bus = (wd, id, args = {}) =>
  wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r }), (e) => done({ err: String(e && e.message || e) }));`,
    [id, args],
  );

function darkPixels(x, y, width, height) {
  const out = spawnSync('/usr/bin/python3', [join(here, '../tests/e2e/root_pixel.py'), 'area', x, y, width, height].map(String), {
    encoding: 'utf8',
    timeout: 30_000,
    maxBuffer: 64 * 1024 * 1024,
  });
  if (out.status !== 0) return 0;
  let n = 0;
  for (const row of JSON.parse(out.stdout)) for (const [r, g, b] of row) n += r + g + b < 200 ? 1 : 0;
  return n;
}

// When the host logged the capture's emission (the line right after it), on the system clock.
function hostEmittedAt(session) {
  const logs = join(process.env.LOCALAPPDATA ?? '.', 'Velnor', 'logs');
  let files = [];
  try {
    files = readdirSync(logs).filter((name) => name.endsWith('.log'));
  } catch {
    return null;
  }
  const pattern = new RegExp(`^(\\d{4}-\\d\\d-\\d\\d) (\\d\\d:\\d\\d:\\d\\d\\.\\d{3}) .*native_overlay\\.submit_total session=${session} `, 'm');
  for (const name of files) {
    const m = pattern.exec(readFileSync(join(logs, name), 'utf8'));
    if (m) return new Date(`${m[1]}T${m[2]}`).getTime();
  }
  return null;
}

function noteGeometry() {
  const geometry = sh('xdotool', 'search', '--onlyvisible', '--class', 'Xmessage', 'getwindowgeometry', '--shell');
  const at = Object.fromEntries(geometry.split('\n').map((line) => line.split('=')));
  return [Number(at.X), Number(at.Y), Number(at.WIDTH), Number(at.HEIGHT)];
}

let failed = false;
await runSession(process.env.VELNOR_BIN, async (wd) => {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
  await wd.waitFor('the screenshot services', async () => !!(await bus(wd, 'ocr.getScreenshotOverlayProvider')).ok, 60000);
  if (!(await wd.execute(HOOKS))) throw new Error('the page event receiver cannot be watched');

  const note = await showNote(wd, LINES.join('\n'));
  const flow = [];
  const alone = [];
  const runs = [];
  const deliveries = [];
  try {
    for (let round = 0; round < warmup + rounds; round += 1) {
      const [x, y, w, h] = noteGeometry();
      // The OCR window of the round before may cover the note: raised until the screen shows its text.
      await wd.waitFor('the note painted on top', () => {
        sh('xdotool', 'search', '--onlyvisible', '--class', 'Xmessage', 'windowraise');
        return darkPixels(x, y, w, h) > 300 * LINES.length;
      }, 60000);
      const before = await wd.execute('return Object.keys(window.__ocrBench.done).map(Number);');
      const started = await bus(wd, 'ocr.debugStartScreenshotCapture');
      if (started.ok?.started !== true) throw new Error(`the capture did not start: ${JSON.stringify(started)}`);
      // The overlay shows once the screen is grabbed: a drag that came too early is played again.
      let session = null;
      const newSession = async () => {
        const ids = await wd.execute('return Object.keys(window.__ocrBench.done).map(Number);');
        session = ids.find((id) => !before.includes(id)) ?? null;
        return session !== null;
      };
      for (let attempt = 0; session === null; attempt += 1) {
        if (attempt === 20) throw new Error('the capture never ended');
        sh('xdotool', 'mousemove', x - 4, y - 4, 'mousedown', 1, 'mousemove', x + w / 2, y + h / 2, 'mousemove', x + w + 4, y + h + 4);
        sh('xdotool', 'mouseup', 1);
        await wd.waitFor('the capture done', newSession, 5000).catch(() => {});
      }
      const timing = await wd.waitFor('the recognition result', async () => {
        const seen = await wd.execute('const b = window.__ocrBench, id = arguments[0]; return b.result[id] && b.chars[id] !== undefined ? { done: b.done[id], result: b.result[id], run: b.run[id], chars: b.chars[id] } : null;', [session]);
        return seen;
      }, 90000);
      // A new profile recognises in "auto": the language the built-in service sends then.
      const args = { imagePath: timing.done.croppedPath, lang: 'auto', cjkLatinSpace: true, useNativeTextJoin: false };
      const single = await wd.executeAsync(ALONE, [args]);
      if (!single.reply || 'err' in single.reply) throw new Error(`native_ocr alone failed: ${JSON.stringify(single.reply)}`);
      const flowMs = timing.result - timing.done.at;
      const emitted = hostEmittedAt(session);
      const delivery = emitted === null ? null : timing.done.wall - emitted;
      const same = (single.reply.ok?.text ?? '').length === timing.chars;
      const line = `round ${round + 1}${round < warmup ? ' (warm-up)' : ''}: capture done → setRecognizeResult ${flowMs.toFixed(1)} ms (run ${timing.run?.ms ?? '?'} ms via ${timing.run?.service ?? '?'}), native_ocr alone ${single.ms.toFixed(1)} ms, host emission → main ${delivery === null ? '?' : `${delivery} ms`}, crop ${timing.done.cropWidth}×${timing.done.cropHeight}, ${timing.chars} chars${same ? '' : ` (alone: ${(single.reply.ok?.text ?? '').length})`}, load ${loadAverage()}`;
      console.log(line);
      if (round < warmup) continue;
      flow.push(flowMs);
      alone.push(single.ms);
      if (typeof timing.run?.ms === 'number') runs.push(timing.run.ms);
      if (delivery !== null) deliveries.push(delivery);
    }
  } finally {
    note.kill();
  }
  const f = median(flow);
  const a = median(alone);
  console.log(`medians over ${flow.length} rounds: capture done → setRecognizeResult ${f.toFixed(1)} ms (the flow's own recognize.run ${median(runs).toFixed(1)} ms), native_ocr alone ${a.toFixed(1)} ms, host emission → main ${deliveries.length ? `${median(deliveries)} ms` : '?'}, ratio ${(f / a).toFixed(2)} (goal ≤ 1.1), load average ${loadAverage()}`);
}).catch((error) => {
  failed = true;
  console.error(error);
});
if (failed) process.exit(1);
