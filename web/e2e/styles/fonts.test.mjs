// The locally served font faces: every face loads from /fonts/, the files cover the
// ranges their faces claim, and phonetic transcriptions stay in the phonetic face.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startHarness } from '../support/browser.mjs';
import { FONT_FILES, ROOT } from '../../../tools/page-files.mjs';
import { codePointsOf, codePointsOfRange } from './woff2-cmap.mjs';
import { join } from 'node:path';

const TOKENS_CSS = join(ROOT, 'web/styles/tokens.css');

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

  test('each font file maps every code point its face claims (the Latin faces: their letters and digits)', () => {
    const cache = new Map();
    const cover = (url) => {
      if (!cache.has(url)) cache.set(url, codePointsOf(join(ROOT, FONT_FILES[url])));
      return cache.get(url);
    };
    for (const rule of fontFaceRules()) {
      const have = cover(rule.url);
      const claimed = codePointsOfRange(rule.range);
      // The Latin range is the web-font standard block and includes unassigned or control
      // code points; for it, check the printable Basic Latin and Latin-1 letters.
      const wanted = rule.url.endsWith('-ipa.woff2')
        ? claimed
        : claimed.filter((c) => (c >= 0x21 && c <= 0x7e) || (c >= 0xc0 && c <= 0xff));
      const missing = wanted.filter((c) => !have.has(c)).map((c) => `U+${c.toString(16).toUpperCase()}`);
      assert.deepEqual(missing, [], `${rule.url} lacks ${missing.slice(0, 8).join(' ')}`);
    }
  });

  test('the phonetic faces cover the IPA letters and the eng', () => {
    const ipaRules = fontFaceRules().filter((r) => r.family === 'Charis SIL' && r.url.endsWith('-ipa.woff2'));
    assert.equal(ipaRules.length, 3, 'one IPA file per Charis SIL face');
    for (const rule of ipaRules) {
      const claimed = new Set(codePointsOfRange(rule.range));
      for (const c of [0x14b, 0x250, 0x254, 0x259, 0x25c, 0x26a, 0x283, 0x28a, 0x28c, 0x292, 0x2af]) {
        assert.ok(claimed.has(c), `${rule.url} claims U+${c.toString(16).toUpperCase()}`);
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

  test('a transcription loads the phonetic face for its IPA letters', async () => {
    const page = await h.newPage();
    await page.goto(h.url);
    const loaded = await page.evaluate(async () => {
      const faces = await document.fonts.load('italic 16px "Charis SIL"', '/ˈæpl/ /θɪŋk/ /ˈwɔːtə/');
      return faces.map((f) => ({ family: f.family.replace(/"/g, ''), style: f.style, range: f.unicodeRange, status: f.status }));
    });
    const ipa = loaded.filter((f) => f.family === 'Charis SIL' && f.style === 'italic');
    assert.equal(ipa.length, 2, 'the Latin and the IPA file of the italic face');
    assert.ok(ipa.every((f) => f.status === 'loaded'));
    assert.ok(ipa.some((f) => /U\+154-2AF/i.test(f.range)), JSON.stringify(ipa));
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
});
