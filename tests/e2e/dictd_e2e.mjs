// End to end: the dictd service of the real program looks words up in
// Debian's English-Spanish FreeDict dictionary (package dict-freedict-eng-spa,
// installed in /usr/share/dictd). The test adds a dictd service, places the
// dictionary's two files in the service's own data folder as its import does,
// switches the services that cannot answer here off, and has the panel
// translate "house": the dictd card holds the definitions casa, servicio and
// iglesia beside the pronunciations. A screenshot of the screen shows the panel.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA, DISPLAY.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { bus, ipc } from './panel_fixture.mjs';
import { writeRgbPng } from './png.mjs';
import { check, runSession } from './webdriver.mjs';

const INDEX = '/usr/share/dictd/freedict-eng-spa.index';
const DICT = '/usr/share/dictd/freedict-eng-spa.dict.dz';
/** The screen's pixels (read from the X server's root window) as a PNG file. */
function screenToPng(path, width = 1280, height = 1024) {
  const rows = JSON.parse(execFileSync('python3', [join(import.meta.dirname, 'root_pixel.py'), 'area', '0', '0', String(width), String(height)], { maxBuffer: 1 << 28 }).toString());
  writeRgbPng(path, rows);
}

if (!existsSync(INDEX) || !existsSync(DICT)) {
  console.log('SKIP: needs the dictionary of package dict-freedict-eng-spa');
  process.exit(77);
}

await runSession(process.env.VELNOR_BIN, async (wd) => {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the main window bus', () => wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60_000);
  await wd.waitFor('the built-in services', async () => (await bus(wd, 'extensionRuntime.debugCapabilityInstances', {}).catch(() => null))?.entries?.length > 0, 90_000);
  const created = await bus(wd, 'extension.createInstance', { extensionId: 'extension:official/velnor.dictd', name: 'FreeDict English-Spanish' });
  const instanceId = created?.instance?.instanceId;
  check('a dictd service is added', typeof instanceId === 'string' && instanceId.includes('#'), JSON.stringify(created));
  const folder = { origin: 'official', localId: 'velnor.dictd', suffix: instanceId.slice(instanceId.indexOf('#') + 1) };
  const values = { indexFile: 'data-files/indexFile/freedict-eng-spa.index', dictFile: 'data-files/dictFile/freedict-eng-spa.dict.dz' };
  await ipc(wd, 'extension_replace_data_file_from_path', { ...folder, sourcePath: INDEX, targetPath: values.indexFile });
  await ipc(wd, 'extension_replace_data_file_from_path', { ...folder, sourcePath: DICT, targetPath: values.dictFile });
  await bus(wd, 'extension.setInstanceConfig', { instanceId, values });

  const [refKey] = created.capabilityInstanceRefKeys;

  // The online services and Apertium answer nothing here: switched off, they leave the dictionary's card on its own.
  for (const name of ['google-translate', 'bing-translate', 'apertium']) {
    await bus(wd, 'extension.toggleInstanceEnabled', { instanceId: `extension:official/velnor.${name}#default` });
  }
  await bus(wd, 'translate.panel.translateText', { text: 'house', sourceLang: 'en', targetLang: 'es', openIntent: 'explicitOpen' });
  const results = await wd.waitFor('the dictd card with its results', async () => {
    const state = await bus(wd, 'translate.panel.getState').catch(() => null);
    const entry = state?.sources?.[refKey];
    return entry && entry.status !== 'loading' ? entry : null;
  }, 120_000);
  const meanings = (results.results ?? []).filter((item) => item.type === 'definitions').flatMap((item) => item.items.flatMap((d) => d.meanings));
  check('"house" shows casa, servicio and iglesia', ['casa', 'servicio', 'iglesia'].every((m) => meanings.includes(m)), JSON.stringify(results));
  check('"house" keeps its pronunciations', (results.results ?? []).some((item) => item.type === 'phonetics' && item.items.some((p) => p.text === '/haus/')), JSON.stringify(results));
  const shot = join(process.env.VELNOR_E2E_ARTIFACTS ?? '.', 'dictd-house.png');
  // The panel as the screen shows it, once its request finished.
  await wd.waitFor('the request finished', async () => (await bus(wd, 'translate.panel.getState'))?.isTranslating === false, 60_000);
  screenToPng(shot);
  console.log(`screenshot ${shot}`);
});
console.log('dictd end to end passed');
