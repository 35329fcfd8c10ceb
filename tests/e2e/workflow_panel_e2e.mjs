// End to end: a workflow that starts from the selection, upper-cases it and
// translates it in the translation panel, run by its own chord on a line
// selected in a GTK program, with a real Apertium APy. The panel must show
// the upper-cased line as its input and Apertium's translation of exactly
// that text; Selection Translate keeps its own chord.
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
  });
  // What a restart reads: every other binding is still there.
  const stored = JSON.parse(readFileSync(settingsFile, 'utf8'))['shortcuts.bindings'] ?? {};
  check('Selection Translate keeps its chord', stored['app:translation/selection-translate'] === 'Ctrl+Alt+Y' && stored[WORKFLOW] === CHORD, JSON.stringify(stored));
} finally {
  await source?.stop();
  await apy.stop();
  ai.close?.();
}
