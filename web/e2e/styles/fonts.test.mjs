// The locally served font faces: every face loads from /fonts/, the files cover the
// ranges their faces claim, and phonetic transcriptions are drawn in the phonetic face
// alone (no letter of a transcription falls through to another font).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startHarness } from '../support/browser.mjs';
import { FONT_FILES, ROOT } from '../../../tools/page-files.mjs';
import { codePointsOf, codePointsOfRange } from './woff2-cmap.mjs';
import { join } from 'node:path';

const TOKENS_CSS = join(ROOT, 'web/styles/tokens.css');

// The full Charis SIL fonts that tools/build-fonts.sh cuts the served faces from.
const CHARIS_DIR = process.env.CHARIS_DIR || '/usr/share/fonts/truetype/charis';
const CHARIS_SOURCES = {
  '/fonts/CharisSIL-400.woff2': 'CharisSIL-Regular.ttf',
  '/fonts/CharisSIL-400-italic.woff2': 'CharisSIL-Italic.ttf',
  '/fonts/CharisSIL-700.woff2': 'CharisSIL-Bold.ttf',
};

// Transcriptions as the word lists write them: every phonetic letter and mark of the
// built-in data (stress ˈ ˌ, length ː, θ ð ŋ æ, the IPA vowels, ɡ) but the Greek ε that
// one entry writes for ɛ, which Charis SIL does not draw.
const TRANSCRIPTIONS = '/ˈæpl/ /θɪŋk/ /ˈwɔːtə/ /ðə/ /ˌɑːftəˈnuːn/ /ʃʊʒ/ /ʌp/ /ɒn/ /ɜːɝ/ /ɚ/ /ɛ/ /ɡəʊ/';
const hex = (c) => `U+${c.toString(16).toUpperCase().padStart(4, '0')}`;
const inRange = (from, to) => (c) => c >= from && c <= to;

/** The @font-face rules of the token sheet: { family, style, weight, url, range }. */
function fontFaceRules() {
  const css = readFileSync(TOKENS_CSS, 'utf8');
  return [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map(([, body]) => {
    const get = (name) => new RegExp(`${name}:\\s*([^;]+);`).exec(body)?.[1].trim();
    return {
      family: get('font-family').replace(/"/g, ''),
      style: get('font-style'),
      weight: get('font-weight'),
      url: /url\("([^"]+)"\)/.exec(get('src'))[1],
      range: get('unicode-range'),
      display: get('font-display'),
    };
  });
}

// The faces the interface is designed with: family, style, weight.
const FACES = [
  ...['Plus Jakarta Sans', 'Inter', 'Source Serif 4'].flatMap((family) =>
    ['400', '500', '600', '700'].map((weight) => [family, 'normal', weight]),
  ),
  ['Charis SIL', 'normal', '400'],
  ['Charis SIL', 'italic', '400'],
  ['Charis SIL', 'normal', '700'],
];

describe('font files', () => {
  test('every face of the design is declared, with swap, from a file the page serves', () => {
    const rules = fontFaceRules();
    for (const [family, style, weight] of FACES) {
      const found = rules.filter((r) => r.family === family && r.style === style && r.weight === weight);
      assert.ok(found.length >= 1, `${family} ${style} ${weight} declared`);
    }
    for (const rule of rules) {
      assert.equal(rule.display, 'swap', rule.url);
      assert.ok(Object.hasOwn(FONT_FILES, rule.url), `${rule.url} is in the page-file list`);
    }
  });

  test('each interface font file maps the printable letters and digits of its Latin range', () => {
    for (const rule of fontFaceRules().filter((r) => r.family !== 'Charis SIL')) {
      const have = codePointsOf(join(ROOT, FONT_FILES[rule.url]));
      // The Latin range is the web-font standard block and includes unassigned or control
      // code points; check the printable Basic Latin and Latin-1 letters.
      const wanted = codePointsOfRange(rule.range).filter((c) => (c >= 0x21 && c <= 0x7e) || (c >= 0xc0 && c <= 0xff));
      const missing = wanted.filter((c) => !have.has(c)).map(hex);
      assert.deepEqual(missing, [], `${rule.url} lacks ${missing.slice(0, 8).join(' ')}`);
    }
  });

  test('one file per phonetic face holds the IPA, modifier and phonetic-extension letters of its source font', () => {
    const rules = fontFaceRules().filter((r) => r.family === 'Charis SIL');
    assert.deepEqual(rules.map((r) => r.url).sort(), Object.keys(CHARIS_SOURCES).sort(), 'one rule per Charis SIL face');
    const transcribed = [...new Set([...TRANSCRIPTIONS].map((ch) => ch.codePointAt(0)))];
    for (const rule of rules) {
      const have = codePointsOf(join(ROOT, FONT_FILES[rule.url]));
      const source = codePointsOf(join(CHARIS_DIR, CHARIS_SOURCES[rule.url]));
      const claimed = new Set(codePointsOfRange(rule.range));
      const cases = [
        ['the IPA Extensions and Spacing Modifier Letters', [...source].filter(inRange(0x250, 0x2ff))],
        ['the Phonetic Extensions and their Supplement', [...source].filter(inRange(0x1d00, 0x1dbf))],
        ['the stress and length marks ˈ ˌ ː', [0x2c8, 0x2cc, 0x2d0]],
        ['θ ð ŋ æ ə', [0x3b8, 0xf0, 0x14b, 0xe6, 0x259]],
        ['the letters of the sample transcriptions', transcribed],
        ['every claimed code point the source font holds', [...claimed].filter((c) => source.has(c))],
      ];
      for (const [what, wanted] of cases) {
        assert.ok(wanted.length > 0, `${rule.url}: ${what}: the source font holds some`);
        const missing = wanted.filter((c) => !have.has(c)).map(hex);
        assert.deepEqual(missing, [], `${rule.url} lacks ${what}: ${missing.slice(0, 12).join(' ')}`);
        const unclaimed = wanted.filter((c) => !claimed.has(c)).map(hex);
        assert.deepEqual(unclaimed, [], `${rule.url}'s unicode-range leaves out ${what}: ${unclaimed.slice(0, 12).join(' ')}`);
      }
    }
  });

  test('every licence file of the font packages is served beside the fonts', () => {
    const licences = Object.keys(FONT_FILES).filter((u) => u.startsWith('/fonts/LICENSE-'));
    assert.deepEqual(licences.sort(), [
      '/fonts/LICENSE-CharisSIL.txt',
      '/fonts/LICENSE-Inter.txt',
      '/fonts/LICENSE-PlusJakartaSans.txt',
      '/fonts/LICENSE-SourceSerif4.txt',
    ]);
    for (const url of licences) {
      assert.match(readFileSync(join(ROOT, FONT_FILES[url]), 'utf8'), /SIL Open Font License/, url);
    }
  });
});

describe('font faces in the page', () => {
  let h;
  before(async () => {
    h = await startHarness();
  });
  after(() => h?.close());

  test('every font face reaches "loaded", and no font is requested from elsewhere', async () => {
    const page = await h.newPage();
    const fontResponses = [];
    page.on('response', (res) => {
      if (res.request().resourceType() === 'font') fontResponses.push([res.url(), res.status()]);
    });
    await page.goto(h.url);
    const faces = await page.evaluate(async () => {
      const all = [...document.fonts];
      await Promise.allSettled(all.map((f) => f.load()));
      return all.map((f) => ({ family: f.family.replace(/"/g, ''), style: f.style, weight: f.weight, status: f.status }));
    });
    assert.equal(faces.length, fontFaceRules().length);
    for (const f of faces) assert.equal(f.status, 'loaded', `${f.family} ${f.style} ${f.weight}`);
    for (const [url, status] of fontResponses) {
      assert.equal(new URL(url).origin, h.origin, url);
      assert.equal(status, 200, url);
    }
    assert.deepEqual(h.blocked(page), []);
  });

  test('a phonetic line is drawn in Charis SIL alone, in each of its faces', async () => {
    const page = await h.openApp();
    // The card's phonetic line (italic), a library row's (upright) and a bold one.
    await page.evaluate((text) => {
      document.getElementById('scr-review').classList.add('is-open');
      const ph = document.getElementById('fPh');
      ph.classList.remove('masked');
      ph.style.visibility = '';
      ph.textContent = text;
      const row = document.createElement('span');
      row.className = 'lr-ph';
      row.id = 'testRowPh';
      row.textContent = text;
      const bold = document.createElement('span');
      bold.id = 'testBoldPh';
      bold.style.cssText = 'font-family: var(--font-ipa); font-weight: 700';
      bold.textContent = text;
      document.querySelector('.phone').append(row, bold);
    }, TRANSCRIPTIONS);
    await page.evaluate(async () => {
      await document.fonts.ready;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    for (const [selector, style, weight] of [['#fPh', 'italic', '400'], ['#testRowPh', 'normal', '400'], ['#testBoldPh', 'normal', '700']]) {
      const drawn = await page.$eval(selector, (el) => {
        const cs = getComputedStyle(el);
        return { style: cs.fontStyle, weight: cs.fontWeight, shown: el.getClientRects().length > 0 };
      });
      assert.deepEqual(drawn, { style, weight, shown: true }, selector);
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      const glyphs = [...TRANSCRIPTIONS].filter((ch) => ch !== ' ').length;
      assert.deepEqual(
        fonts.map((f) => ({ familyName: f.familyName, isCustomFont: f.isCustomFont })),
        [{ familyName: 'Charis SIL', isCustomFont: true }],
        `${selector}: ${JSON.stringify(fonts)}`,
      );
      assert.ok(fonts[0].glyphCount >= glyphs, `${selector}: ${fonts[0].glyphCount} glyphs`);
    }
    await cdp.detach();
  });

  test('the interface, display, reading and phonetic texts use their families', async () => {
    const page = await h.newPage();
    await page.goto(h.url);
    const families = await page.evaluate(() => {
      const first = (el) => getComputedStyle(el).fontFamily.split(',')[0].trim().replace(/"/g, '');
      return {
        body: first(document.body),
        word: first(document.getElementById('fWord')),
        phonetic: first(document.getElementById('fPh')),
        ava: first(document.getElementById('avaBtn')),
      };
    });
    assert.deepEqual(families, { body: 'Plus Jakarta Sans', word: 'Source Serif 4', phonetic: 'Charis SIL', ava: 'Source Serif 4' });
  });
  test('emoji are drawn in colour by the emoji font named after the text fonts', async () => {
    // The stacks name the colour emoji fonts after all their text fonts and before the
    // generic family.
    const page = await h.openApp();
    const declared = await page.evaluate(() => {
      const cs = getComputedStyle(document.documentElement);
      return Object.fromEntries(['--font-ui', '--font-show', '--font-read', '--font-ipa'].map((t) => [t, cs.getPropertyValue(t)]));
    });
    for (const [token, value] of Object.entries(declared)) {
      const names = value.split(',').map((n) => n.trim().replace(/"/g, ''));
      const emoji = names.indexOf('Noto Color Emoji');
      assert.ok(emoji > 0, `${token} names the emoji font: ${value}`);
      assert.deepEqual(names.slice(emoji + 1), [names.at(-1)], `${token}: only the generic family follows it`);
      assert.match(names.at(-1), /^(sans-serif|serif)$/, token);
    }

    // Each element is read on its own screen (screens that are not shown are out of
    // layout), so it reports the font its glyphs were drawn with.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const platformFonts = async (selector) => {
      const { root } = await cdp.send('DOM.getDocument');
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      assert.ok(nodeId, `${selector} is on the page`);
      return (await cdp.send('CSS.getPlatformFontsForNode', { nodeId })).fonts.map((f) => f.familyName);
    };
    const showScreen = (key) => page.evaluate(async (k) => {
      document.querySelector(`.tab[data-scr="${k}"]`)?.click();
      if (k === 'about') document.getElementById('aboutBtn').click();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    }, key);
    const cases = [
      ['today', '#themeBtn', '🌙'],
      ['today', '#fSpk', '🔊'],
      ['today', '#todayQueue .es-ic', '🌿'],
      ['library', '#scr-library .lib-sIcon', '🔍'],
      ['mine', '#scr-mine .note-ic', '💡'],
      ['about', '#scr-about .about-ic', '📍'],
    ];
    for (const [screen, selector, emoji] of cases) {
      await showScreen(screen);
      assert.equal((await page.textContent(selector)).trim(), emoji, selector);
      assert.deepEqual(await platformFonts(selector), ['Noto Color Emoji'], selector);
    }
    // The storage banner mixes an emoji with Chinese text; the text keeps its own fonts.
    await page.click('.tab[data-scr="mine"]');
    const banner = await platformFonts('#backendStatus');
    assert.ok(banner.includes('Noto Color Emoji'), banner.join());
    assert.ok(banner.some((f) => f !== 'Noto Color Emoji'), banner.join());
    // Symbols that text fonts draw stay text: the summary's tick, the arrows, the key marks.
    for (const selector of ['#rvGesture', '#rvButtons .fb-key']) {
      assert.ok(!(await platformFonts(selector)).includes('Noto Color Emoji'), selector);
    }
    await cdp.detach();

    await page.click('#themeBtn');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await h.screenshot(page, 'emoji-mine-dark');
    await page.click('.tab[data-scr="today"]');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 600)));
    await h.screenshot(page, 'emoji-today-dark');
  });
});
