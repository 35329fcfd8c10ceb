// End to end: a workflow stored from the main page and run by its global
// shortcut. The page builds Read Clipboard → Change Case (uppercase) → Copy,
// binds Ctrl+Alt+K and saves; then the clipboard gets "velnor" from xclip, the
// chord comes from xdotool, and the clipboard must read "VELNOR" with the
// workflow's trace holding three successful steps.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { execFileSync, spawn } from 'node:child_process';
import { check, runSession, skipWithout } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

skipWithout('xclip', 'xdotool');

function setClipboard(text) {
  // xclip keeps serving the selection until another owner takes it.
  const child = spawn('xclip', ['-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'], detached: false });
  child.stdin.end(text);
  return child;
}

function readClipboard() {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { timeout: 5000 }).toString();
  } catch {
    return null;
  }
}

const busCall = `
  const done = arguments[arguments.length - 1];
  window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r }), (e) => done({ err: String(e && e.message || e) }));
`;

async function chooseOption(wd, selectTestId, value) {
  const option = await wd.findElement(`[data-testid="${selectTestId}"] option[value="${value}"]`);
  await wd.clickElement(option);
}

await runSession(bin, async (wd) => {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
  await wd.waitFor('the workflows section', async () => {
    await wd.clickElement(await wd.findElement('[data-section="workflows"]'));
    return wd.execute(`return !!document.querySelector('[data-testid="workflow-new"]');`);
  }, 60000);
  await wd.clickElement(await wd.findElement('[data-testid="workflow-new"]'));
  await wd.sendKeys(await wd.findElement('[data-testid="workflow-name"]'), 'Shout the clipboard');
  for (const id of ['app:workflow/source/read-clipboard', 'app:text/change-case', 'app:core/copy']) {
    await wd.waitFor(`the step ${id} offered`, () =>
      wd.execute(`return !!document.querySelector('[data-testid="workflow-add-step"] option[value="${id}"]:not([disabled])');`));
    await chooseOption(wd, 'workflow-add-step', id);
  }
  const steps = await wd
    .waitFor('three steps in the editor', async () => {
      const count = await wd.execute(`return document.querySelectorAll('[data-testid="workflow-step"]').length;`);
      return count === 3 ? count : false;
    }, 10000)
    .catch(() => wd.execute(`return document.querySelectorAll('[data-testid="workflow-step"]').length;`));
  check('the editor holds three steps', steps === 3, String(steps));
  // WebDriver's own key events carry no key for a Ctrl+Alt chord here; the X server's do,
  // so the recorder gets a real click and a real chord.
  const recorded = await wd.waitFor('the shortcut recorder', async () => {
    const rect = await wd.execute(`
      const r = document.querySelector('[data-testid="workflow-shortcut"]').getBoundingClientRect();
      return { x: Math.round(window.screenX + r.left + r.width / 2), y: Math.round(window.screenY + r.top + r.height / 2) };`);
    const [win] = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Velnor$']).toString().trim().split('\n');
    const geometry = execFileSync('xdotool', ['getwindowgeometry', '--shell', win]).toString();
    const at = Object.fromEntries(geometry.trim().split('\n').map((line) => line.split('=')));
    const offset = await wd.execute(`return { x: window.screenX, y: window.screenY };`);
    execFileSync('xdotool', ['windowactivate', '--sync', win]);
    execFileSync('xdotool', ['mousemove', String(rect.x - offset.x + Number(at.X)), String(rect.y - offset.y + Number(at.Y)), 'click', '1']);
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+k']);
    await sleep(300);
    const value = await wd.execute(`return document.querySelector('[data-testid="workflow-shortcut"]').value;`);
    return value === 'Ctrl+Alt+K' ? value : false;
  }, 20000);
  check('the recorder took Ctrl+Alt+K', recorded === 'Ctrl+Alt+K', String(recorded));
  await wd.clickElement(await wd.findElement('[data-testid="workflow-save"]'));
  const row = await wd.waitFor('the saved workflow', () =>
    wd.execute(`const r = document.querySelector('[data-testid="workflow-row"]'); return r && r.dataset.workflowId;`));
  check('the workflow is stored under a user id', /^user:workflow\/wf-[0-9a-f]{8}$/.test(row), String(row));
  let stored = null;
  const listed = await wd
    .waitFor('the workflow in the catalog', async () => {
      stored = await wd.executeAsync(busCall, ['executableCatalog.list', {}]);
      return (stored.ok ?? []).some((e) => e.id === row && e.status === 'ready');
    }, 10000)
    .catch(() => false);
  check('the workflow is in the catalog', listed, JSON.stringify(stored).slice(0, 300));

  const owner = setClipboard('velnor');
  await wd.waitFor('the clipboard holding velnor', () => readClipboard() === 'velnor', 10000);
  // The grab is in place once the binding is saved; the chord may need a moment on a busy machine.
  let clipboard = null;
  for (let attempt = 0; attempt < 5 && clipboard !== 'VELNOR'; attempt++) {
    execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+alt+k']);
    const deadline = Date.now() + 6000;
    while (Date.now() < deadline && (clipboard = readClipboard()) !== 'VELNOR') await sleep(100);
  }
  owner.kill();
  check('the shortcut ran the workflow: the clipboard reads VELNOR', clipboard === 'VELNOR', String(clipboard));
  // The trace is written once the run has ended, just after the copy.
  let trace = null;
  const expected = JSON.stringify(['success', 'success', 'success']);
  await wd.waitFor('the run trace', async () => {
    trace = await wd.executeAsync(busCall, ['workflow.debugLastRunTrace', { workflowId: row }]);
    return JSON.stringify((trace.ok?.steps ?? []).map((s) => s.status)) === expected;
  }, 15000).catch(() => {});
  const statuses = (trace?.ok?.steps ?? []).map((s) => s.status);
  check('the trace has three successful steps', JSON.stringify(statuses) === expected, JSON.stringify(trace));
});
