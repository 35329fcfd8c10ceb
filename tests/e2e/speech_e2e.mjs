// End to end: the computer's speech through the real program under Xvfb. The
// built-in speech service reads a text aloud (WebKit's speech synthesis); the
// same text asked for again while it is read stops it, and nothing more is
// spoken. A PulseAudio server of the test's own with a null sink plays the
// speech at its real pace (without a sound server the audio goes out
// unclocked and a text is over before a second request could reach it).
//
// Env: VELNOR_BIN (the program), VELNOR_E2E_ARTIFACTS, LOCALAPPDATA, XDG_RUNTIME_DIR.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { bus } from './services.mjs';
import { check, runSession } from './webdriver.mjs';

const bin = process.env.VELNOR_BIN;
const SPEECH = 'extension:official/velnor.speech#default';
// About ten seconds of speech at the normal pace.
const TEXT = 'This sentence is read aloud by the computer. '.repeat(3).trim();

if (spawnSync('pulseaudio', ['--version']).status !== 0) {
  console.log('SKIP: the speech test needs pulseaudio (a null sink plays the speech at its real pace)');
  process.exit(77);
}

/** A sound server of this test's runtime folder whose only sink plays into nothing, in real time. */
async function startSoundServer() {
  const args = ['--daemonize=no', '--exit-idle-time=-1', '-n', '--load=module-null-sink', '--load=module-native-protocol-unix', '--log-target=stderr'];
  const server = spawn('pulseaudio', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  server.stderr.on('data', (d) => (log += d));
  server.on('error', (error) => (log += String(error)));
  const socket = join(process.env.XDG_RUNTIME_DIR, 'pulse', 'native');
  const deadline = Date.now() + 30000;
  while (!existsSync(socket)) {
    if (Date.now() > deadline || server.exitCode !== null) throw new Error(`the sound server did not start: ${log}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return server;
}

// Counts what the page asks of the speech engine, and starts the first reading.
const startScript = `
  const [refKey, text] = arguments;
  const seen = (window.__speechSeen = { speaks: 0, cancelsWhileSpeaking: 0, first: null });
  const engine = SpeechSynthesis.prototype;
  const speak = engine.speak, cancel = engine.cancel;
  engine.speak = function (utterance) { seen.speaks += 1; return speak.call(this, utterance); };
  engine.cancel = function () { if (this.speaking) seen.cancelsWhileSpeaking += 1; return cancel.call(this); };
  window.__speakOnce = () => window.commandBus.execute('extensionRuntime.runCapabilityInstance', {
    refKey, context: { input: text, params: { sourceLanguage: 'en', targetLanguage: 'en' } } });
  window.__speakOnce().then(() => (seen.first = 'done'), (e) => (seen.first = 'failed: ' + (e && e.message || e)));
  return true;
`;

const busCall = `
  const done = arguments[arguments.length - 1];
  window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r === undefined ? null : r }), (e) => done({ err: String(e && e.message || e) }));
`;

const sound = await startSoundServer();
// runSession exits the process when a check failed: the server goes with it.
process.on('exit', () => sound.kill());
try {
  await runSession(bin, async (wd) => {
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the extension host on the main window bus', () => bus(wd, 'extension.listInstalled'), 60000);
    const speech = await wd.waitFor('the speech service', async () =>
      (await bus(wd, 'extensionRuntime.debugCapabilityInstances')).entries.find((r) => r.instanceId === SPEECH && r.capabilityId === 'speak'), 60000);
    await wd.waitFor('the speech voices', () => wd.execute('return speechSynthesis.getVoices().length > 0;'), 30000);

    await wd.execute(startScript, [speech.capabilityInstanceRefKey, TEXT]);
    const reading = await wd.waitFor('the text being read', async () => {
      const state = (await wd.executeAsync(busCall, ['audio.getState', {}])).ok;
      const speaking = await wd.execute('return speechSynthesis.speaking && !window.__speechSeen.first;');
      return state?.speaking && speaking ? state : null;
    }, 60000);
    check('the player reports the speech', reading.kind === 'speech-synthesis' && reading.text === TEXT, JSON.stringify(reading));

    const again = await wd.executeAsync(`const done = arguments[arguments.length - 1];
      window.__speakOnce().then(() => done({ ok: true }), (e) => done({ err: String(e && e.message || e) }));`);
    check('the same text again answers', again.ok === true, JSON.stringify(again));
    const first = await wd.waitFor('the first reading to end', () => wd.execute('return window.__speechSeen.first;'), 30000);
    check('the first reading ends without a failure', first === 'done', first);
    const after = await wd.execute('return { seen: window.__speechSeen, speaking: speechSynthesis.speaking, pending: speechSynthesis.pending };');
    check('the first reading was stopped while it spoke', after.seen.cancelsWhileSpeaking >= 1, JSON.stringify(after));
    check('nothing more is spoken', after.seen.speaks === 1 && !after.speaking && !after.pending, JSON.stringify(after));
    const state = (await wd.executeAsync(busCall, ['audio.getState', {}])).ok;
    check('the player reports nothing playing', state?.speaking === false && state.kind === null, JSON.stringify(state));
  });
} finally {
  sound.kill();
}
