// End to end: speech audio of the real program under Xvfb. The main window's
// `audio.playUrl` plays a loopback WAV through the host's audio media proxy
// (the upstream sees the proxy's user agent) and resolves once it has played;
// an upstream 404 rejects with the proxy's message.
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA (the profile).
import { createServer } from 'node:http';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;

function wavTone(seconds = 0.5, rate = 8000) {
  const samples = Buffer.alloc(Math.round(seconds * rate), 0);
  for (let i = 0; i < samples.length; i++) samples[i] = 128 + (Math.floor(i / 20) % 2 ? 40 : -40);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + samples.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate, 28);
  header.writeUInt16LE(1, 32);
  header.writeUInt16LE(8, 34);
  header.write('data', 36);
  header.writeUInt32LE(samples.length, 40);
  return Buffer.concat([header, samples]);
}

const tone = wavTone();
const seen = [];
const upstream = createServer((req, res) => {
  seen.push({ path: req.url, agent: req.headers['user-agent'] ?? '' });
  if (req.url === '/tone.wav') {
    res.writeHead(200, { 'content-type': 'audio/wav', 'content-length': tone.length });
    res.end(tone);
    return;
  }
  res.writeHead(404, { 'content-type': 'text/plain' });
  res.end('missing');
});
await new Promise((resolve) => upstream.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${upstream.address().port}`;

const busCall = `
  const done = arguments[arguments.length - 1];
  window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r === undefined ? null : r }), (e) => done({ err: String(e && e.message || e) }));
`;

try {
  await runSession(bin, async (wd) => {
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the main window bus', () =>
      wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60000);
    const played = await wd.executeAsync(busCall, ['audio.playUrl', { url: `${base}/tone.wav` }]);
    check('a loopback WAV plays to its end', played.ok === null, JSON.stringify(played));
    const fetched = seen.filter((s) => s.path === '/tone.wav');
    check('the upstream was asked by the proxy', fetched.length > 0 && fetched.every((s) => s.agent === 'Velnor/1.0'), JSON.stringify(seen));
    const state = await wd.executeAsync(busCall, ['audio.getState', {}]);
    check('nothing plays afterwards', state.ok?.speaking === false, JSON.stringify(state));
    const missing = await wd.executeAsync(busCall, ['audio.playUrl', { url: `${base}/missing.wav` }]);
    check('an upstream 404 rejects with the proxy message', missing.err === 'Audio request failed: HTTP 404 Not Found', JSON.stringify(missing));
  });
} finally {
  upstream.close();
}
