// The main road, timed: ROUNDS times a drag selects a sentence in the GTK
// program, then a click on the capsule's translate action; measured are
// mouse release → capsule mapped, click → panel mapped, click → the Apertium
// card holding its text, and in the same run the same APy request made
// directly with curl. Same set-up as the end-to-end test (real APy, streaming
// AI stub, openbox); history reuse is off so that every round asks APy.
//
// Window and card state is polled through the main window's WebDriver
// session, so each time carries up to one poll round trip (printed too).
//
// Env: VELNOR_BIN, LOCALAPPDATA, DISPLAY, MAIN_ROAD_ROUNDS (default 50).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { rawIpcScript, runSession } from '../tests/e2e/webdriver.mjs';
import {
  APERTIUM_REF, SourceApp, apyTranslateUrl, capsuleTranslatePoint, cardText, click, isVisible, missingPieces,
  missingTools, panelState, seedProfile, startAiStub, startApy, waitFor, waitForProgram, windowRect,
} from '../tests/e2e/main_road.mjs';

const bin = process.env.VELNOR_BIN;
const rounds = Number(process.env.MAIN_ROAD_ROUNDS ?? 50);
const missing = [...missingTools(), ...missingPieces(bin)];
if (missing.length) {
  console.log(`SKIP: the main road benchmark needs ${missing.join('; ')}`);
  process.exit(77);
}

const apy = await startApy();
const ai = await startAiStub(['Respuesta ', 'de IA.'], 50);
seedProfile({ apyUrl: apy.url, aiUrl: ai.url, reuseHistory: false });
delete process.env.NO_AT_BRIDGE;

const sentence = (i) => `The house number ${i + 1} is red.`;
const times = { capsule: [], panel: [], apertium: [], curl: [], poll: [] };

/** Polls `probe` as fast as the session answers; answers the time the condition first held. */
async function timeUntil(what, probe) {
  let at = 0;
  await waitFor(what, async () => {
    const before = Date.now();
    const ok = await probe();
    times.poll.push(Date.now() - before);
    if (ok) at = Date.now();
    return ok;
  }, 60_000, 0);
  return at;
}

function curlTime(url) {
  const seconds = execFileSync('curl', ['-s', '-o', '/dev/null', '-w', '%{time_total}', url], { encoding: 'utf8' });
  return Number(seconds) * 1000;
}

const source = await SourceApp.start(`Hello world. ${sentence(0)}`, [sentence(0)]);
try {
  await runSession(bin, async (wd) => {
    await waitForProgram(wd);
    let actionOffset = null;
    for (let i = 0; i < rounds; i++) {
      if (i > 0) await source.setText(`Hello world. ${sentence(i)}`, [sentence(i)]);
      if (await isVisible(wd, 'translation')) {
        // Each round starts without the panel; how it goes is not measured.
        await wd.executeAsync(rawIpcScript, [JSON.stringify({ cmd: 'hide_window', args: { label: 'translation' } })]);
        await waitFor('the panel hidden', async () => !(await isVisible(wd, 'translation')));
      }
      source.drag(sentence(i));
      const released = Date.now();
      times.capsule.push((await timeUntil('the capsule shown', () => isVisible(wd, 'capsule'))) - released);
      const capsule = await windowRect(wd, 'capsule');
      if (!actionOffset) {
        const action = await capsuleTranslatePoint(capsule);
        actionOffset = { x: action.x - capsule.x, y: action.y - capsule.y };
      }
      click(capsule.x + actionOffset.x, capsule.y + actionOffset.y);
      const clicked = Date.now();
      times.panel.push((await timeUntil('the panel shown', () => isVisible(wd, 'translation'))) - clicked);
      times.apertium.push((await timeUntil('the Apertium text', async () => {
        const s = await panelState(wd);
        if (process.env.MR_DEBUG) console.log('STATE', JSON.stringify(s).slice(0, 500));
        return s?.inputText === sentence(i) && s.sources?.[APERTIUM_REF]?.status === 'done' && cardText(s.sources[APERTIUM_REF]).length > 0;
      })) - clicked);
      times.curl.push(curlTime(apyTranslateUrl(apy.url, sentence(i))));
    }
  });
} finally {
  await source.stop();
  await apy.stop();
  await ai.close();
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const line = (name, xs, goal) => console.log(`${name.padEnd(34)} p50 ${median(xs).toFixed(1).padStart(7)} ms  p95 ${p95(xs).toFixed(1).padStart(7)} ms  ${goal}`);
console.log(`main road, ${rounds} rounds`);
line('release → capsule mapped', times.capsule, '(goal p50 ≤ 50 ms)');
line('click → panel mapped', times.panel, '(goal p50 ≤ 60 ms)');
line('click → Apertium text in the panel', times.apertium, '');
line('direct APy request (curl)', times.curl, '');
line('one state poll (WebDriver round trip)', times.poll, '');
const overhead = median(times.apertium) - median(times.curl);
console.log(`Apertium text vs direct request: +${overhead.toFixed(1)} ms median (goal ≤ +40 ms), ratio ${(median(times.apertium) / median(times.curl)).toFixed(2)}`);
