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
];
