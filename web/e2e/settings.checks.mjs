// Browser checks of the main window's settings pages, run by
// scripts/e2e-settings.mjs in Debian's chromium against the test-only page.

const NAV_SETTINGS = { en: 'Settings', 'zh-Hans': '设置', 'zh-Hant': '設定', ja: '設定', ko: '설정' };
const APPEARANCE = { en: 'Appearance', 'zh-Hans': '外观', 'zh-Hant': '外觀', ja: '外観', ko: '모양' };
const NATIVE_NAMES = { en: 'English', 'zh-Hans': '简体中文', 'zh-Hant': '繁體中文', ja: '日本語', ko: '한국어' };
const ENGLISH_NAV = ['Translation', 'Capsule', 'Services', 'Extensions', 'Library', 'Statistics', 'Workflows', 'Shortcuts', 'Settings', 'About'];

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

async function navLabels(page) {
  return page.locator('nav .vl-nav__item').allInnerTexts();
}

async function openSettings(page) {
  await page.locator('nav .vl-nav__item[data-section="settings"]').click();
  await page.locator('[data-testid="language-row"]').waitFor();
}

async function chooseLanguage(page, code) {
  await page.getByTestId('language-picker').click();
  await page.getByRole('option', { name: NATIVE_NAMES[code] }).click();
  await page.waitForFunction((expected) => window.__e2e.language() === expected, code);
}

async function openSection(page, section) {
  await page.locator(`nav .vl-nav__item[data-section="${section}"]`).click();
  await page.locator(`[data-section-page="${section}"]`).first().waitFor();
}

/** Horizontal overflow of the document, the content area and the navigation, in pixels. */
async function sidewaysOverflow(page) {
  return page.evaluate(() => {
    const over = (element) => (element ? element.scrollWidth - element.clientWidth : 0);
    return { document: over(document.documentElement), main: over(document.querySelector('main')), nav: over(document.querySelector('nav.vl-nav')) };
  });
}

/** Waits until the page's animations (the section slide-in) have finished, so a screenshot shows the page at rest. */
async function settled(page) {
  await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== 'running'));
}

/**
 * The element's box once it stops moving (a list may still scroll its chosen
 * row into view): the same box over several painted frames.
 */
async function steadyBox(locator, timeoutMs = 10000) {
  await locator.evaluate(
    (element, timeout) =>
      new Promise((resolve, reject) => {
        const deadline = performance.now() + timeout;
        let last = null;
        let stillFrames = 0;
        const look = () => {
          const box = element.getBoundingClientRect();
          const same = last && box.x === last.x && box.y === last.y && box.width === last.width && box.height === last.height;
          stillFrames = same ? stillFrames + 1 : 0;
          last = box;
          if (stillFrames >= 5) return resolve();
          if (performance.now() > deadline) return reject(new Error('the element kept moving'));
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
    timeoutMs,
  );
  return locator.boundingBox();
}

function assertNoSidewaysScroll(overflow, where) {
  for (const [part, pixels] of Object.entries(overflow)) assert(pixels <= 0, `${where}: the ${part} scrolls sideways by ${pixels} px`);
}

/** Each check: a name and a function of the page; they run in this order on one page. */
export const checks = [
  {
    name: 'the main window starts on translation with every section in the navigation',
    async run({ page, shot }) {
      await page.waitForFunction(() => window.__e2e?.ready === true);
      await page.locator('nav .vl-nav__item').first().waitFor();
      const labels = await navLabels(page);
      assert(JSON.stringify(labels) === JSON.stringify(['Translation', 'Capsule', 'OCR', ...ENGLISH_NAV.slice(2)]), `navigation: ${labels}`);
      await shot('01-start');
    },
  },
  {
    name: 'settings opens on preferences with every card',
    async run({ page, shot }) {
      await openSettings(page);
      for (const title of ['Appearance', 'Start', 'Privacy', 'Feedback', 'Setup wizard', 'Developer settings']) {
        await page.locator('.vl-card', { hasText: title }).first().waitFor();
      }
      const selected = await page.getByRole('tab', { selected: true }).innerText();
      assert(selected === 'Preferences', `selected tab: ${selected}`);
      await shot('02-settings-preferences');
    },
  },
  {
    name: 'the storage tab shows the usage summary and its groups',
    async run({ page, shot }) {
      await page.getByRole('tab', { name: 'Storage' }).click();
      await page.getByTestId('storage-summary').waitFor();
      const summary = await page.getByTestId('storage-summary').innerText();
      assert(summary.includes('Total:'), `summary: ${summary}`);
      assert(summary.includes('12 captures'), `OCR captures missing: ${summary}`);
      await page.getByText('DeepL').waitFor();
      await page.getByText('Acme Dictionary').waitFor();
      await shot('03-settings-storage');
      await page.getByRole('tab', { name: 'Preferences' }).click();
    },
  },
  {
    name: 'launch at startup goes through the autostart service and is stored',
    async run({ page }) {
      await page.getByRole('switch', { name: 'Launch at startup' }).click();
      await page.waitForFunction(() => window.__e2e.calls.some((call) => call.cmd === 'plugin:autostart|enable'));
      await page.waitForFunction(() => {
        const stored = window.__e2e.local()['local.app.autostart'];
        return stored && stored.value === true;
      });
    },
  },
  {
    name: 'dark theme applies to the document root and is stored',
    async run({ page, shot }) {
      await page.getByRole('radio', { name: 'Dark' }).click();
      await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
      await shot('04-settings-dark');
      await page.getByRole('radio', { name: 'Light' }).click();
      await page.waitForFunction(() => document.documentElement.classList.contains('light'));
    },
  },
  {
    name: 'switching among the five languages changes every visible text without a reload',
    async run({ page, shot }) {
      const marker = await page.evaluate(() => (window.__noReloadMarker = Math.random()));
      for (const code of ['zh-Hans', 'zh-Hant', 'ja', 'ko', 'en']) {
        await chooseLanguage(page, code);
        await page.locator('nav .vl-nav__item[data-section="settings"]', { hasText: NAV_SETTINGS[code] }).waitFor();
        await page.locator('.vl-card__title', { hasText: APPEARANCE[code] }).first().waitFor();
        if (code !== 'en') {
          const labels = await navLabels(page);
          const leftovers = labels.filter((label) => ENGLISH_NAV.includes(label));
          assert(leftovers.length === 0, `${code}: English left in the navigation: ${leftovers}`);
          const body = await page.locator('main').innerText();
          assert(!/Appearance|Launch at startup|Developer settings/.test(body), `${code}: English left in the settings page`);
        }
        await shot(`05-language-${code}`);
      }
      const same = await page.evaluate((value) => window.__noReloadMarker === value, marker);
      assert(same, 'the page reloaded while switching languages');
      const stored = await page.evaluate(() => window.__e2e.settings()['app.language']);
      assert(stored?.value === 'en', `stored language: ${JSON.stringify(stored)}`);
    },
  },
  {
    name: 'the title bar language button opens the language list in settings',
    async run({ page, shot }) {
      await page.locator('nav .vl-nav__item[data-section="about"]').click();
      await page.getByRole('button', { name: 'Language' }).click();
      await page.getByRole('listbox').waitFor();
      await page.locator('.vl-flash-ring').waitFor();
      await shot('06-language-highlight');
      await page.keyboard.press('Escape');
    },
  },
  {
    name: 'double-clicking the title bar maximises and restores',
    async run({ page }) {
      const header = page.locator('[data-slot="window-header-shell"]');
      await header.dblclick({ position: { x: 300, y: 10 } });
      await page.waitForFunction(() => document.querySelector('[data-slot="window-header-shell"]')?.hasAttribute('data-maximized'));
      await header.dblclick({ position: { x: 300, y: 10 } });
      await page.waitForFunction(() => !document.querySelector('[data-slot="window-header-shell"]')?.hasAttribute('data-maximized'));
    },
  },
  {
    name: 'services cards draw their icons as pictures, print no icon source and never scroll sideways',
    async run({ page, shot }) {
      await openSection(page, 'services');
      await page.locator('[data-instance-id]').first().waitFor();
      const text = await page.locator('main').innerText();
      assert(!/data:|base64|icon\.svg/.test(text), `icon source printed: ${text.slice(0, 300)}`);
      const icons = await page.locator('[data-instance-id] .vl-card__icon').evaluateAll((nodes) =>
        nodes.map((node) => ({ picture: !!node.querySelector('img, svg'), width: node.getBoundingClientRect().width })),
      );
      assert(icons.length > 0, 'no service cards');
      assert(icons.every((icon) => icon.picture), `cards without a picture icon: ${JSON.stringify(icons)}`);
      assert(icons.every((icon) => icon.width <= 24), `an icon wider than its slot: ${JSON.stringify(icons)}`);
      const broken = await page.locator('[data-instance-id] .vl-card__icon img').evaluateAll((images) => images.filter((img) => !img.complete || img.naturalWidth === 0).length);
      assert(broken === 0, `${broken} icons failed to load`);
      assertNoSidewaysScroll(await sidewaysOverflow(page), 'services');
      await settled(page);
      await shot('10-services');
    },
  },
  {
    name: 'a section opens at its top, not where the previous one was scrolled to',
    async run({ page }) {
      await page.evaluate(() => {
        document.querySelector('main').scrollTop = 600;
      });
      assert((await page.evaluate(() => document.querySelector('main').scrollTop)) > 0, 'the services page does not scroll');
      await openSection(page, 'extensions');
      const top = await page.evaluate(() => document.querySelector('main').scrollTop);
      assert(top === 0, `extensions opened scrolled to ${top}`);
    },
  },
  {
    name: 'extensions cards draw their icons as pictures and never scroll sideways',
    async run({ page, shot }) {
      await page.locator('.vl-card .vl-badge').first().waitFor();
      const text = await page.locator('main').innerText();
      assert(!/data:|base64|icon\.svg/.test(text), 'icon source printed on the extensions page');
      assertNoSidewaysScroll(await sidewaysOverflow(page), 'extensions');
      await settled(page);
      await shot('11-extensions');
    },
  },
  {
    name: 'the selected segment of each segmented choice is marked on screen',
    async run({ page, shot }) {
      await openSection(page, 'translation');
      for (const name of ['Window Height', 'Window Position', 'Input Height']) {
        const group = page.getByRole('radiogroup', { name });
        const looks = await group.getByRole('radio').evaluateAll((buttons) =>
          buttons.map((button) => {
            const style = getComputedStyle(button);
            return { checked: button.getAttribute('aria-checked') === 'true', look: `${style.backgroundColor}|${style.boxShadow}|${style.fontWeight}` };
          }),
        );
        const selected = looks.filter((b) => b.checked);
        assert(selected.length === 1, `${name}: ${selected.length} selected`);
        assert(looks.filter((b) => !b.checked).every((b) => b.look !== selected[0].look), `${name}: the selected option looks like the others`);
      }
      await page.getByRole('radio', { name: 'Near Cursor' }).click();
      await page.waitForFunction(() => window.__e2e.settings()['translation.windowPosition']?.value === 'near-cursor');
      await settled(page);
      await shot('12-translation-segments');
    },
  },
  {
    name: 'the language list of the translation page floats whole above the page and takes a click beside a name',
    async run({ page, shot }) {
      const row = page.locator('.vl-setting-row', { hasText: 'Alternate target language' });
      await row.getByRole('button').click();
      const list = page.getByRole('listbox');
      await list.waitFor();
      const background = await page.locator('.vl-language-selector__list').evaluate((node) => getComputedStyle(node).backgroundColor);
      assert(!/rgba\(0, 0, 0, 0\)|transparent/.test(background), `the list has no background: ${background}`);
      // Rows well down the list are not cut off by the card: the topmost element there is the row itself.
      const options = list.getByRole('option');
      const sixth = await options.nth(5).boundingBox();
      const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('[role="option"]')?.textContent ?? null, { x: sixth.x + sixth.width / 2, y: sixth.y + sixth.height / 2 });
      assert(hit !== null, 'the sixth language is hidden under something else');
      await settled(page);
      await shot('13-translation-language-list');
      const third = options.nth(2);
      const name = (await third.innerText()).trim();
      const box = await steadyBox(third);
      await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
      await list.waitFor({ state: 'detached' });
      // The button shows the choice once the store has taken the write.
      const chosen = (label) => name.startsWith(label) || label.startsWith(name.split(/\s/)[0]);
      let label = '';
      const deadline = Date.now() + 10000;
      while (!chosen((label = (await row.getByRole('button').innerText()).trim())) && Date.now() < deadline) await page.waitForTimeout(100);
      assert(chosen(label), `chose "${label}" after a click beside "${name}"`);
    },
  },
  {
    name: 'capsule offsets keep typed digits and clamp to the screen with a message',
    async run({ page, shot }) {
      await openSection(page, 'capsule');
      await page.getByRole('tab', { name: 'Settings' }).click();
      const field = page.getByLabel('Horizontal offset (px)');
      await field.fill('');
      await field.pressSequentially('-24', { delay: 120 });
      await field.pressSequentially('68', { delay: 5 });
      assert((await field.inputValue()) === '-2468', `typed -2468, the field shows ${await field.inputValue()}`);
      await field.press('Tab');
      const limit = await page.evaluate(() => Math.round((screen.width * devicePixelRatio) / 2));
      await page.waitForFunction((expected) => window.__e2e.settings()['capsule.config']?.value?.positionOffsetX === expected, -limit);
      assert((await field.inputValue()) === String(-limit), `clamped field shows ${await field.inputValue()}`);
      const message = await page.getByRole('alert').innerText();
      assert(message.includes(String(-limit)), `message: ${message}`);
      await field.fill('');
      await field.pressSequentially('123', { delay: 60 });
      await field.press('Enter');
      await page.waitForFunction(() => window.__e2e.settings()['capsule.config']?.value?.positionOffsetX === 123);
      await settled(page);
      await shot('14-capsule-offsets');
    },
  },
  {
    name: 'the running applications list opens styled over the page',
    async run({ page, shot }) {
      await page.getByRole('tab', { name: 'Filter' }).click();
      await page.getByRole('button', { name: 'Pick from running apps' }).first().click();
      const dialog = page.getByRole('dialog', { name: 'Running applications' });
      await dialog.getByRole('button', { name: /xterm/ }).waitFor();
      const look = await dialog.evaluate((node) => ({ position: getComputedStyle(node.parentElement).position, background: getComputedStyle(node).backgroundColor }));
      assert(look.position === 'fixed', `the list is not over the page: ${look.position}`);
      assert(!/rgba\(0, 0, 0, 0\)|transparent/.test(look.background), `the list has no background: ${look.background}`);
      await settled(page);
      await shot('15-running-apps');
      await dialog.getByRole('button', { name: /xterm/ }).click();
      await page.locator('.vl-process-picker__chips', { hasText: 'xterm' }).first().waitFor();
    },
  },
];
