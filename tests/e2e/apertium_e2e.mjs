// End to end: the real program under Xvfb translates through its Apertium
// built-in on a real APy, by a language pair and, as a new profile does, with
// the source language on Auto. A new profile gets the Apertium service by default,
// pointed at 127.0.0.1:2737; an APy already answering there is used, otherwise
// one is started for the test (on 127.0.0.1 only) and stopped by its pid.
//
// Env: VELNOR_BIN (the program), VELNOR_SOURCE (the checkout), LOCALAPPDATA.
import { ensureApy, stopApy } from './apy.mjs';
import { check, runSession } from './webdriver.mjs';

const busCall = `
  const done = arguments[arguments.length - 1];
  window.commandBus.execute(arguments[0], arguments[1]).then((r) => done({ ok: r }), (e) => done({ err: String(e && e.message || e) }));
`;

const apy = await ensureApy();
try {
  await runSession(process.env.VELNOR_BIN, async (wd) => {
    await wd.navigate('velnor://localhost/');
    await wd.waitFor('the main window bus', () =>
      wd.execute(`return !!(window.commandBus && window.commandBus.currentLabel === 'main');`), 60_000);
    let refKey;
    await wd.waitFor('the seeded Apertium service', async () => {
      const { ok } = await wd.executeAsync(busCall, ['extensionRuntime.debugCapabilityInstances', {}]);
      refKey = ok?.entries?.find((e) => e.instanceId === 'extension:official/velnor.apertium#default')?.capabilityInstanceRefKey;
      return !!refKey;
    }, 60_000);
    const translate = (text, targetLang) =>
      wd.executeAsync(busCall, ['extensionRuntime.runCapabilityInstance', {
        refKey,
        context: { timeoutMs: 60_000, input: { type: 'text', text, translation: { text, sourceLang: 'en', targetLang } } },
      }]);
    const spanish = await translate('Hello world', 'es');
    check('"Hello world" en→es gives "Hola Mundo"', spanish.ok?.value === 'Hola Mundo', JSON.stringify(spanish));
    const french = await translate('Hello world', 'fr');
    check('en→fr fails "That pair is not installed"', /That pair is not installed/.test(french.err ?? ''), JSON.stringify(french));
    // A new profile translates into English with no language detection: an
    // English selection goes to the alternate target (Spanish), never English to English.
    const engine = (text) =>
      wd.executeAsync(busCall, ['translate.engine.translateText', { text, sourceLang: null, targetLang: 'en', capabilityInstanceRefKeys: [refKey], returnResult: true }]);
    const english = await engine('The house is red.');
    check('"The house is red." on Auto into English gives "La casa es roja."', english.ok === 'La casa es roja.', JSON.stringify(english));
    const spanish2 = await engine('La casa es roja.');
    check('"La casa es roja." on Auto into English gives "The house is red."', spanish2.ok === 'The house is red.', JSON.stringify(spanish2));
  });
} finally {
  await stopApy(apy);
}
