// End to end: an extension's icon that is a web address, in the real program
// under Xvfb. The first start shows it on the extensions page from the site
// icon cache (the host downloads it once from a loopback stub); after the
// program is quit and started again on the same profile, the page shows it
// from the cache again and the stub is asked nothing more.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { existsSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { packExtension } from '../../web/scripts/pack-extension.mjs';
import { bus, confirmInstall } from './services.mjs';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const EXTENSION_ID = 'extension:community/e2e.icons';
const NAME = 'E2E Icons';

// A 16 × 16 orange square.
function pngSquare(size = 16) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.writeUInt8(8, 8); // bit depth
  header.writeUInt8(2, 9); // RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(size).fill([0xe8, 0x59, 0x0c]).flat())]);
  const pixels = deflateSync(Buffer.concat(Array(size).fill(row)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

const icon = pngSquare();
const requests = [];
const stub = createServer((req, res) => {
  requests.push({ path: req.url, agent: req.headers['user-agent'] ?? '' });
  if (req.url !== '/icon.png') return res.writeHead(404).end();
  // Nothing may come from the web view's own HTTP cache on the second start.
  res.writeHead(200, { 'content-type': 'image/png', 'content-length': icon.length, 'cache-control': 'no-store' });
  res.end(icon);
});
await new Promise((resolve) => stub.listen(0, '127.0.0.1', resolve));
const iconUrl = `http://127.0.0.1:${stub.address().port}/icon.png`;

/** The extensions page's row of the test extension: its icon's source once the image has loaded. */
const shownIconScript = `
  const row = [...document.querySelectorAll('[data-section-page="extensions"] *')]
    .find((el) => el.querySelector?.('img.vl-extension-icon') && el.textContent.includes(arguments[0]) && el.querySelectorAll('img.vl-extension-icon').length === 1);
  const img = row?.querySelector('img.vl-extension-icon');
  if (!img) return null;
  return { src: img.getAttribute('src'), loaded: img.complete && img.naturalWidth > 0 };
`;

async function openExtensionsPage(wd) {
  await wd.navigate('velnor://localhost/');
  await wd.waitFor('the extension host on the main window bus', () => bus(wd, 'extension.listInstalled'), 60000);
  await wd.clickElement(await wd.waitFor('the extensions section in the navigation', () => wd.findElement('[data-section="extensions"]'), 30000));
  await wd.waitFor('the extensions page', () => wd.findElement('[data-section-page="extensions"]'), 30000);
}

/** Waits until the page shows the extension's icon from the cache folder, loaded; answers its source. */
async function cachedIconShown(wd) {
  const shown = await wd.waitFor('the icon from the site icon cache', async () => {
    const found = await wd.execute(shownIconScript, [NAME]);
    return found?.loaded && found.src.startsWith('velnor-asset:') ? found : null;
  }, 60000).catch(async (error) => {
    throw new Error(`${error.message}; shown: ${JSON.stringify(await wd.execute(shownIconScript, [NAME]))}`);
  });
  return shown.src;
}

let firstSource = null;
let askedAfterFirst = 0;
try {
  await runSession(bin, async (wd) => {
    await openExtensionsPage(wd);
    const bytes = await packExtension('mymemory', { id: 'e2e.icons', name: NAME, version: '1.0.0', icon: iconUrl });
    const path = join(process.env.LOCALAPPDATA, 'e2e.icons.velnorext');
    writeFileSync(path, bytes);
    const asked = await bus(wd, 'extension.installFromFile', { path });
    check('the install waits for confirmation', asked?.status === 'awaiting-confirmation', JSON.stringify(asked));
    await confirmInstall(wd, NAME, '1.0.0');
    await wd.waitFor('the installed extension', async () => JSON.stringify(await bus(wd, 'extension.listInstalled')).includes(EXTENSION_ID), 30000);

    firstSource = await cachedIconShown(wd);
    const downloads = requests.filter((r) => r.path === '/icon.png' && r.agent === 'Velnor/1.0');
    check('the host downloaded the icon once', downloads.length === 1, JSON.stringify(requests));
    const file = decodeURIComponent(firstSource.replace(/^velnor-asset:\/\/localhost\//, ''));
    check('the cached file is in the profile', file.startsWith(process.env.LOCALAPPDATA) && existsSync(file), file);
    askedAfterFirst = requests.length;
  }, { last: false });

  await runSession(bin, async (wd) => {
    await openExtensionsPage(wd);
    const source = await cachedIconShown(wd);
    check('the same cached file shows after the restart', source === firstSource, `${source} vs ${firstSource}`);
    check('the stub was asked nothing after the restart', requests.length === askedAfterFirst, JSON.stringify(requests.slice(askedAfterFirst)));
  });
} finally {
  stub.close();
}
