// End to end: the setup wizard's input translation, rerun from the settings,
// in the real program with a real Apertium APy. The practice chat's composer
// gets the focus from a real click, the input translation shortcut comes from
// the X server, the workflow replaces the prepared English message with its
// Spanish translation, and sending it ticks the step's item off with the
// contact's readable answer. The contact's message is drag-selected before
// the shortcut: the shortcut must still translate the composer's own text.
//
// Env: VELNOR_BIN, VELNOR_SOURCE, VELNOR_E2E_ARTIFACTS, LOCALAPPDATA, DISPLAY (with openbox).
import { apertiumOnlyProfile, apyTranslateUrl, missingTools, waitFor, waitForProgram, xdotool } from './main_road.mjs';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const INPUT_TRANSLATE = 'app:workflow/silent-input-translate-paste';
const INPUT_ITEM = 'Translate your message in the chat and send it';

const tools = missingTools();
if (tools.length) {
  console.log(`SKIP: this end-to-end check needs ${tools.join(', ')}`);
  process.exit(77);
}

// Apertium alone translates; the input translation has its shortcut.
const { apy, ai } = await apertiumOnlyProfile((settings) => {
  settings['shortcuts.bindings'] = { ...settings['shortcuts.bindings'], [INPUT_TRANSLATE]: 'Ctrl+Alt+I' };
});

const missingItems = (wd) => wd.execute(`return [...document.querySelectorAll('.vl-wizard__missing li')].map((li) => li.textContent);`);
const composerValue = (wd) => wd.execute(`return document.querySelector('.vl-wizard-chat textarea').value;`);

try {
  await runSession(bin, async (wd) => {
    await waitForProgram(wd).catch(() => {});
    await wd.clickElement(await wd.waitFor('the settings section', () => wd.findElement('nav [data-section="settings"]'), 30000));
    await wd.waitFor('the wizard rerun', async () => {
      await wd.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Rerun setup wizard')?.click();`);
      return wd.execute(`return document.querySelector('[data-testid="setup-wizard"]')?.dataset.mode === 'reconfigure';`);
    }, 20000);
    await wd.clickElement(await wd.findElement('[data-testid="wizard-next"]'));
    await wd.waitFor('the selection step', () => wd.execute(`return document.querySelector('[data-testid="setup-wizard"]').dataset.step === 'selection';`));
    const prepared = await composerValue(wd);
    check('the input translation is still to be tried', (await missingItems(wd)).includes(INPUT_ITEM));

    const [win] = xdotool('search', '--onlyvisible', '--name', '^Velnor$').split('\n');
    const geometry = Object.fromEntries(xdotool('getwindowgeometry', '--shell', win).split('\n').map((line) => line.split('=')));
    const rect = await wd.execute(`const r = document.querySelector('.vl-wizard-chat textarea').getBoundingClientRect(); return { x: Math.round(r.left + 20), y: Math.round(r.top + r.height / 2) };`);
    // The contact's message, selected with the mouse first: PRIMARY then holds
    // another text than the composer's, and only the composer's may be sent.
    const other = await wd.execute(`
      const node = [...document.querySelectorAll('[data-from="contact"]')].pop();
      const range = document.createRange(); range.selectNodeContents(node);
      const r = [...range.getClientRects()][0];
      return { text: node.textContent.trim(), x0: Math.round(r.left + 1), x1: Math.round(r.right - 1), y: Math.round(r.top + r.height / 2) };`);
    const screenX = (x) => String(Number(geometry.X) + x);
    const screenY = (y) => String(Number(geometry.Y) + y);
    let translated = prepared;
    for (let attempt = 0; attempt < 4 && translated === prepared; attempt++) {
      xdotool('windowactivate', '--sync', win);
      const drag = [];
      for (let i = 1; i <= 12; i++) drag.push('mousemove', screenX(Math.round(other.x0 + ((other.x1 - other.x0) * i) / 12)), screenY(other.y), 'sleep', '0.02');
      xdotool('mousemove', screenX(other.x0), screenY(other.y), 'mousedown', '1', 'sleep', '0.05', ...drag, 'mouseup', '1');
      await waitFor("the contact's message selected", () => wd.execute(`return window.getSelection().toString().trim();`).then((t) => t === other.text), 5000).catch(() => {});
      xdotool('mousemove', screenX(rect.x), screenY(rect.y), 'click', '1');
      await waitFor('the composer focused', () => wd.execute(`return document.activeElement === document.querySelector('.vl-wizard-chat textarea');`), 5000).catch(() => {});
      // The user types in the field: a character and its removal leave the message as prepared.
      xdotool('key', '--clearmodifiers', 'End', 'space', 'BackSpace');
      await waitFor('the composer as prepared', async () => (await composerValue(wd)) === prepared, 5000).catch(() => {});
      xdotool('key', '--clearmodifiers', 'ctrl+alt+i');
      translated = await waitFor('the composer translated', async () => {
        const value = await composerValue(wd);
        return value && value !== prepared ? value : false;
      }, 20000).catch(() => prepared);
    }
    const apertium = await fetch(apyTranslateUrl(apy.url, prepared)).then((r) => r.json()).then((j) => j.responseData?.translatedText ?? null, () => null);
    check("the input translation replaces the prepared message with Apertium's Spanish", translated !== prepared && translated.trim() === apertium?.trim(),
      `${JSON.stringify(translated)} vs ${JSON.stringify(apertium)}`);
    const otherSpanish = await fetch(apyTranslateUrl(apy.url, other.text)).then((r) => r.json()).then((j) => j.responseData?.translatedText ?? null, () => null);
    check("the contact's selected message was not what got translated", !!other.text && translated.trim() !== otherSpanish?.trim() && !translated.includes(other.text.slice(0, 20)),
      `${JSON.stringify(other.text)} → ${JSON.stringify(translated)}`);
    await wd.clickElement(await wd.findElement('.vl-wizard-chat__send'));
    const answer = await waitFor('the readable answer', async () => {
      const text = await wd.execute(`return [...document.querySelectorAll('[data-from="contact"]')].map((n) => n.textContent).pop();`);
      return text === '¡Genial, nos vemos el viernes!' ? text : false;
    }, 10000).catch(() => null);
    check('the contact can read the translated message', answer !== null);
    const after = await missingItems(wd);
    check('sending it ticks the input translation off', !after.includes(INPUT_ITEM), JSON.stringify(after));
  });
} finally {
  await apy.stop();
  ai.close?.();
}
