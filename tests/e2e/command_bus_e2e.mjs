// End to end: the command bus of the real program under Xvfb. The main
// window collects the loaded chunks of every window through the bus (each
// other window redeems the host's sender proof before it answers), and the
// main window's catalogue push reaches the host. The main window, where the
// capsule's settings are edited, folds and unfolds a capsule group.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { check, rawIpcScript, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;

const call = async (wd, cmd, args = {}) => {
  const { reply } = await wd.executeAsync(rawIpcScript, [JSON.stringify({ cmd, args })]);
  return reply === undefined ? undefined : JSON.parse(reply);
};

function programLog() {
  const dir = join(process.env.LOCALAPPDATA ?? '.', 'Velnor', 'logs');
  try {
    return readdirSync(dir)
      .filter((name) => name.endsWith('.log'))
      .map((name) => readFileSync(join(dir, name), 'utf8'))
      .join('\n');
  } catch {
    return '';
  }
}

const collectChunks = `
  const done = arguments[arguments.length - 1];
  window.commandBus.execute('debug.allWindowsChunks').then((r) => done({ ok: r }), (e) => done({ err: String(e && e.message || e) }));
`;

async function checkAllWindowsChunks(wd) {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main window bus', () =>
    wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
  const labels = (await call(wd, 'plugin:window|get_all_windows')).ok ?? [];
  check('the program has other windows than main', labels.length > 1, JSON.stringify(labels));
  // Other windows load their pages at their own pace: ask until each has answered.
  let answer = null;
  await wd.waitFor('every window answering', async () => {
    answer = await wd.executeAsync(collectChunks);
    const result = answer.ok ?? {};
    return labels.every((label) => result[label] && !result[label].error);
  }, 90000).catch(() => {});
  const result = answer?.ok ?? {};
  check('debug.allWindowsChunks answers for every window', labels.every((label) => label in result), JSON.stringify(answer));
  const failed = Object.entries(result).filter(([, value]) => value && value.error);
  check('no window answers with an error', failed.length === 0, JSON.stringify(failed));
  // Each answer comes from the window's own page: main is "/", the others
  // carry their label in the page's path or query.
  const ownPage = (label, page) => (label === 'main' ? page === '/' : typeof page === 'string' && page.includes(label));
  check('each window answers from its own page', Object.entries(result).every(([label, value]) => ownPage(label, value.window)),
    JSON.stringify(result));
  check('each window lists its loaded scripts', Object.values(result).every((value) =>
    Array.isArray(value.chunks) && value.chunks.length > 0 && value.chunks.every((c) => c.name.endsWith('.js'))), JSON.stringify(result));
}

async function checkCataloguePush() {
  const line = '[LocalCommandHttp] Commands cache updated: 115 commands (was 1)';
  const deadline = Date.now() + 30000;
  while (!programLog().includes(line) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 250));
  check('the catalogue push is logged', programLog().includes(line), 'log lacks the line');
}

const busCall = `
  const done = arguments[arguments.length - 1];
  window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r }), (e) => done({ err: String(e && e.message || e) }));
`;

async function checkCapsuleGroupCollapse(wd) {
  const state = () => wd.executeAsync(busCall, ['capsule.getCapsuleGroupCollapseState', {}]);
  const first = await state();
  const groupId = first.ok?.groupIds?.[0];
  check('the main window answers the capsule groups', typeof groupId === 'string', JSON.stringify(first));
  if (typeof groupId !== 'string') return;
  const wasCollapsed = first.ok.collapsedGroupIds.includes(groupId);
  const toggle = () => wd.executeAsync(busCall, ['capsule.toggleCapsuleGroupCollapse', { groupId }]);
  const once = await toggle();
  check('a toggle flips the group', once.ok?.groupId === groupId && once.ok?.collapsed === !wasCollapsed, JSON.stringify(once));
  const between = await state();
  check('the state reports the flipped group', between.ok?.collapsedGroupIds?.includes(groupId) === !wasCollapsed, JSON.stringify(between));
  const twice = await toggle();
  check('a second toggle flips it back', twice.ok?.collapsed === wasCollapsed, JSON.stringify(twice));
  const last = await state();
  // The first start may still add groups meanwhile: the folded ones are what must come back.
  const folded = (answer) => JSON.stringify([answer.ok?.collapsedGroupIds, answer.ok?.storedCollapsedGroupIds]);
  check('the folded groups are the first ones again', folded(last) === folded(first), JSON.stringify({ first, last }));
}

await runSession(bin, async (wd) => {
  await checkAllWindowsChunks(wd);
  await checkCataloguePush();
  await checkCapsuleGroupCollapse(wd);
});
