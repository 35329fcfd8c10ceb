// End to end: a workflow that starts from the selection, upper-cases it and
// translates it in the translation panel, run by its own chord on a line
// selected in a GTK program, with a real Apertium APy. The panel must show
// the upper-cased line as its input and Apertium's translation of exactly
// that text. Then the workflow's chord is moved in the editor: the chord of
// Selection Translate brings the conflict prompt, Re-record takes a free one,
// and after a restart both bindings are where the user left them.
//
// Env: VELNOR_BIN, VELNOR_SOURCE, VELNOR_E2E_ARTIFACTS, LOCALAPPDATA, DISPLAY (with openbox).
import { readFileSync } from 'node:fs';
import {
  APERTIUM_REF, SourceApp, activeWindow, apertiumOnlyProfile, apyTranslateUrl, cardText, isVisible, missingTools, panelState, screenshot, waitFor,
  waitForProgram, xdotool,
} from './main_road.mjs';
import { bus } from './services.mjs';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const WORKFLOW = 'user:workflow/wf-5e1ec7ed';
const LINE = 'The house is red.';
const CHORD = 'Ctrl+Alt+U';

const tools = missingTools();
if (tools.length) {
  console.log(`SKIP: this end-to-end check needs ${tools.join(', ')}`);
  process.exit(77);
}

// Apertium alone translates; the workflow is stored as the editor stores it.
const { apy, ai, settingsFile } = await apertiumOnlyProfile((settings) => {
  settings['workflows.definitions'] = [
    {
      id: WORKFLOW,
      label: 'Shout and translate',
      icon: 'Sparkles',
      startMode: 'selection',
      nodes: [
        { nodeType: 'step', nodeId: '5e1ec701', executableId: 'app:text/change-case', params: { type: 'uppercase' } },
        { nodeType: 'step', nodeId: '5e1ec702', executableId: 'app:translation/translate-and-display' },
      ],
    },
  ];
  settings['shortcuts.bindings'] = { ...settings['shortcuts.bindings'], [WORKFLOW]: CHORD };
});

const upper = LINE.toUpperCase();
let source;
try {
  await runSession(bin, async (wd) => {
    await waitForProgram(wd);
    await waitFor('the workflow in the catalog', async () => ((await bus(wd, 'executableCatalog.list', {})) ?? []).some((e) => e.id === WORKFLOW && e.status === 'ready'), 60_000, 250);
    source = await SourceApp.start(LINE, [LINE]);
    const expected = await fetch(apyTranslateUrl(apy.url, upper)).then((r) => r.json()).then((j) => j.responseData?.translatedText?.trim() ?? null, () => null);
    let state = null;
    for (let attempt = 0; attempt < 3 && !state; attempt++) {
      source.drag(LINE);
      await waitFor('the source program active', () => activeWindow() === source.xid, 20_000).catch(() => {});
      // The capsule the drag brings up is left alone: the chord runs the workflow.
      xdotool('key', '--clearmodifiers', 'ctrl+alt+u');
      state = await waitFor('the panel with the translated upper-cased line', async () => {
        if (!(await isVisible(wd, 'translation'))) return null;
        const s = await panelState(wd);
        const card = s?.sources?.[APERTIUM_REF];
        return s?.inputText === upper && card && card.status !== 'loading' ? s : null;
      }, 60_000, 100).catch(() => null);
    }
    screenshot('workflow-panel');
    check('the panel shows the upper-cased line as its input', state?.inputText === upper, JSON.stringify(state?.inputText));
    check("the Apertium card holds APy's translation of the upper-cased line", !!expected && cardText(state?.sources?.[APERTIUM_REF]).trim() === expected,
      `${JSON.stringify(state?.sources?.[APERTIUM_REF])} vs ${JSON.stringify(expected)}`);
    const trace = await bus(wd, 'workflow.debugLastRunTrace', { workflowId: WORKFLOW });
    check('the trace holds two successful steps', JSON.stringify((trace?.steps ?? []).map((s) => s.status)) === '["success","success"]', JSON.stringify(trace));
    // Moving the workflow to Selection Translate's chord in the editor asks first;
    // Re-record keeps that binding, and the workflow takes a free chord instead.
    await bus(wd, 'translate.panel.hide', {}).catch(() => {});
    await wd.clickElement(await wd.findElement('[data-section="workflows"]'));
    const edit = await wd.waitFor('the workflow row', () => wd.findElement(`[data-workflow-id="${WORKFLOW}"] .vl-row-actions button`), 30_000);
    await wd.clickElement(edit);
    const prompt = await wd.waitFor('the conflict prompt', async () => {
      const at = await wd.execute(`
        const r = document.querySelector('[data-testid="workflow-shortcut"]').getBoundingClientRect();
        return { x: Math.round(window.screenX + r.left + r.width / 2), y: Math.round(window.screenY + r.top + r.height / 2) };`);
      const [win] = xdotool('search', '--onlyvisible', '--name', '^Velnor$').split('\n');
      const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', win).split('\n').map((line) => line.split('=')));
      const offset = await wd.execute(`return { x: window.screenX, y: window.screenY };`);
      xdotool('windowactivate', '--sync', win);
      xdotool('mousemove', String(at.x - offset.x + Number(g.X)), String(at.y - offset.y + Number(g.Y)), 'click', '1');
      xdotool('key', '--clearmodifiers', 'ctrl+alt+y');
      return wd.execute(`return document.querySelector('.shortcut-recorder-conflict')?.textContent ?? null;`);
    }, 30_000).catch(() => null);
    screenshot('workflow-editor-conflict');
    check('recording a chord in use asks who holds it', !!prompt && prompt.includes('Used by "Selection Translate"'), JSON.stringify(prompt));
    await wd.execute(`[...document.querySelectorAll('.shortcut-recorder-conflict button')].find((b) => b.textContent === 'Re-record')?.click();`);
    const rerecorded = await wd.waitFor('the free chord recorded', async () => {
      xdotool('key', '--clearmodifiers', 'ctrl+alt+j');
      const value = await wd.execute(`return document.querySelector('[data-testid="workflow-shortcut"]').value;`);
      return value === 'Ctrl+Alt+J' ? value : false;
    }, 20_000).catch(() => null);
    check('Re-record takes the next chord', rerecorded === 'Ctrl+Alt+J', String(rerecorded));
    await wd.clickElement(await wd.findElement('[data-testid="workflow-save"]'));
    await wd.waitFor('the workflow list again', () => wd.execute(`return !!document.querySelector('[data-testid="workflow-new"]');`), 20_000).catch(() => {});
  }, { last: false });

  // After a restart every binding is where the user left it.
  await runSession(bin, async (wd) => {
    await waitForProgram(wd);
    await wd.clickElement(await wd.waitFor('the shortcuts section', () => wd.findElement('nav [data-section="shortcuts"]'), 30_000));
    const shown = await wd.waitFor('the Selection Translate field', () =>
      wd.execute(`return document.querySelector('[data-testid="shortcut-field-app:translation/selection-translate"]')?.textContent ?? null;`), 30_000).catch(() => null);
    check('after a restart Selection Translate still has Ctrl+Alt+Y', shown === 'Ctrl+Alt+Y', JSON.stringify(shown));
    // The store keeps each key in an envelope around its value.
    const entry = JSON.parse(readFileSync(settingsFile, 'utf8'))['shortcuts.bindings'] ?? {};
    const stored = entry.__velnorStoreEnvelope ? entry.value ?? {} : entry;
    check('the stored bindings keep both', stored['app:translation/selection-translate'] === 'Ctrl+Alt+Y' && stored[WORKFLOW] === 'Ctrl+Alt+J', JSON.stringify(stored));
  });
} finally {
  await source?.stop();
  await apy.stop();
  ai.close?.();
}
