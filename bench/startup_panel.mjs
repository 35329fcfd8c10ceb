// Part of bench/startup.sh: starts the real program through WebKitWebDriver
// (it needs --automation for that), lets it idle, shows the translation panel
// once, hides it, lets it idle again, and prints the idle memory before and
// after as JSON: {"pid", "idleKb", "afterPanelKb"}.
//   node bench/startup_panel.mjs VELNOR_BIN PROBE_PY IDLE_SECONDS
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { WebDriver, rawIpcScript } from '../tests/e2e/webdriver.mjs';

const [bin, probe, idleSeconds = '5'] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function childPids(parent) {
  return readdirSync('/proc').filter((e) => /^\d+$/.test(e)).filter((pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === parent;
    } catch {
      return false;
    }
  }).map(Number);
}

// The program by its own file name: an old build may be a copy under another name.
const programName = bin.split('/').pop();

function programPid(driverPid) {
  return childPids(driverPid).find((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0].split('/').pop() === programName;
    } catch {
      return false;
    }
  });
}

const pssKb = (pid) => Number(execFileSync('python3', [probe, 'pss', String(pid)], { encoding: 'utf8' }).split(' ')[0]);

const call = async (wd, cmd, args = {}) => {
  const { reply, rejected } = await wd.executeAsync(rawIpcScript, [JSON.stringify({ cmd, args })]);
  if (rejected) throw new Error(`${cmd}: ${rejected}`);
  const answer = JSON.parse(reply);
  if (!('ok' in answer)) throw new Error(`${cmd}: ${reply}`);
  return answer.ok;
};

const wd = await WebDriver.start();
try {
  await wd.newSession(bin, ['--automation']);
  const pid = programPid(wd.child.pid);
  if (!pid) throw new Error('the program is not a child of the driver');
  // Under automation the session starts on a blank page; host calls need the program's origin.
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main page', () => wd.execute('return document.readyState === "complete";'), 60000);
  // Idle time is counted here, as in the plain rounds: after the window shows.
  await sleep(Number(idleSeconds) * 1000);
  const idleKb = pssKb(pid);
  await call(wd, 'show_translation_near_cursor', { x: 400, y: 300 });
  await wd.waitFor('the panel shown', () => call(wd, 'plugin:window|is_visible', { label: 'translation' }), 30000);
  await call(wd, 'hide_window', { label: 'translation' });
  await sleep(Number(idleSeconds) * 1000);
  console.log(JSON.stringify({ pid, idleKb, afterPanelKb: pssKb(pid) }));
} finally {
  await wd.quit();
}
