// The user chip and the profile popup against the local account server: emoji, a real
// picture file scaled down to at most 128 px, a file over 4 MiB refused, the initial,
// the nickname rules, the refresh throttle, and avatars that are not raster pictures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHarness } from '../support/browser.mjs';
import { toastText } from '../support/page-state.mjs';
import { FIXTURE_DATA_DIR } from '../bank/helpers.mjs';
import { startAccountServer } from '../../test/support/account-server.mjs';
import { EMAIL, signedInStorage, writePng } from './helpers.mjs';

let h;
let srv;
let dir;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'lumorel-avatar-'));
  srv = await startAccountServer();
  h = await startHarness({ dataDir: FIXTURE_DATA_DIR });
});
after(async () => {
  await h?.close();
  await srv?.close();
  rmSync(dir, { recursive: true, force: true });
});

async function openMine(opts = {}) {
  srv.reset();
  const { storage } = await signedInStorage(srv, opts);
  const page = await h.openApp({ globals: { __LUMOREL_SERVER_URL: srv.url }, localStorage: storage });
  await page.click('.tab[data-scr="mine"]');
  await page.waitForSelector('#scr-mine.is-active');
  return page;
}

const chip = (page) => page.evaluate(() => {
  const ava = document.getElementById('avaBtn');
  const img = ava.querySelector('img');
  return { text: ava.textContent, img: img ? img.src : null, guest: ava.classList.contains('guest'), name: document.getElementById('mineName').textContent };
});
const waitToast = (page, text) => page.waitForFunction((t) => document.querySelector('#toast .toast-msg').textContent === t
  && document.getElementById('toast').classList.contains('show'), text);

test('emoji, picture and initial avatars', async () => {
  const page = await openMine();
  assert.deepEqual(await chip(page), { text: 'A', img: null, guest: false, name: 'Ann' });
  await page.click('#profileCard');
  assert.equal(await page.$$eval('#avapop .avapop-em', (bs) => bs.length), 24);
  assert.equal(await page.$$eval('#avapop button', (bs) => bs.every((b) => b.type === 'button')), true);
  await page.click('#avapop .avapop-em[data-emoji="🦊"]');
  assert.equal(await page.$('#avapop'), null, 'the popup closes at once');
  await waitToast(page, '已更新头像');
  assert.equal((await chip(page)).text, '🦊');
  assert.equal(srv.user(EMAIL).image, '🦊');

  // A 1000 × 500 picture becomes a 128 × 64 JPEG.
  const file = writePng(join(dir, 'wide.png'), 1000, 500);
  await page.click('#profileCard');
  await page.setInputFiles('#avapop input[type="file"]', file);
  await page.waitForSelector('#avaBtn img.ava-img');
  await waitToast(page, '已更新头像');
  const shown = await chip(page);
  assert.match(shown.img, /^data:image\/jpeg;base64,/);
  const size = await page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    return [img.naturalWidth, img.naturalHeight];
  }, shown.img);
  assert.deepEqual(size, [128, 64]);
  assert.equal(srv.user(EMAIL).image, shown.img);

  await page.click('#profileCard');
  await page.click('#avapop .avapop-init');
  await waitToast(page, '已恢复首字母头像');
  assert.deepEqual(await chip(page), { text: 'A', img: null, guest: false, name: 'Ann' });
  assert.equal(srv.user(EMAIL).image, null);
});

test('a picture over 4 MiB is refused before it is read; small and narrow pictures keep at least 1 px', async () => {
  const page = await openMine();
  const big = join(dir, 'big.png');
  writeFileSync(big, Buffer.alloc(5 * 1024 * 1024, 1));
  await page.click('#profileCard');
  await page.setInputFiles('#avapop input[type="file"]', big);
  await waitToast(page, '图片过大（>4MB）');
  assert.ok(await page.$('#avapop'), 'the popup stays open');

  const sizes = await page.evaluate(async (files) => {
    const { resizeAvatarImage } = await import('/src/account/profile.js');
    const out = [];
    for (const [name, b64] of files) {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const url = await resizeAvatarImage(new File([bytes], name, { type: 'image/png' }), 128);
      const img = new Image();
      img.src = url;
      await img.decode();
      out.push([img.naturalWidth, img.naturalHeight]);
    }
    return out;
  }, [['small.png', 100, 50], ['thin.png', 1000, 3]].map(([name, w, hgt]) =>
    [name, readFileSync(writePng(join(dir, name), w, hgt)).toString('base64')]));
  assert.deepEqual(sizes, [[100, 50], [128, 1]]);

  await page.evaluate(() => { document.querySelector('#avapop input[type="file"]').hidden = false; });
  const broken = join(dir, 'broken.png');
  writeFileSync(broken, 'not a picture');
  await page.setInputFiles('#avapop input[type="file"]', broken);
  await waitToast(page, '图片处理失败：图片解析失败');
});

test('nickname rules', async () => {
  const page = await openMine();
  await page.click('#profileCard');
  const save = () => page.click('#avapop .avapop-row:has(.avapop-nm) button');
  const setName = (v) => page.$eval('#avapop .avapop-nm', (i, value) => { i.value = value; }, v);
  await setName('   ');
  await save();
  assert.equal(await toastText(page), '昵称不能为空');
  await setName('Ann');
  await save();
  assert.equal(await toastText(page), '昵称未变化');
  await setName('十三个字的昵称太长了吧真的是');
  await save();
  assert.equal(await toastText(page), '昵称不超过 12 字');
  await setName(' 十二个字的昵称刚刚好不多 ');
  await save();
  await waitToast(page, '已更新昵称');
  assert.equal((await chip(page)).name, '十二个字的昵称刚刚好不多');
  assert.equal(srv.user(EMAIL).name, '十二个字的昵称刚刚好不多');
  assert.ok(await page.$('#avapop'), 'the popup stays open after a nickname change');
  await page.click('#avapop .avapop-close');
  assert.equal(await page.$('#avapop'), null);
});

test('two redraws within 30 s ask the server once; a picture from elsewhere shows after the next refresh', async () => {
  const page = await openMine();
  const meCalls = () => srv.count('GET', '/api/v1/me');
  const first = meCalls();
  await page.click('.tab[data-scr="today"]');
  await page.click('.tab[data-scr="mine"]');
  assert.equal(meCalls(), first, 'no second refresh within 30 s');
  srv.user(EMAIL).image = '🐼';
  await page.evaluate(async () => {
    const p = await import('/src/account/profile.js');
    p.resetProfileThrottleForTests();
  });
  await page.click('.tab[data-scr="today"]');
  await page.click('.tab[data-scr="mine"]');
  await page.waitForFunction(() => document.getElementById('avaBtn').textContent === '🐼');
  assert.equal(meCalls(), first + 1);
});

test('avatars that are not raster pictures are shown as text, never as markup or an image', async () => {
  for (const avatar of ['data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=', '<img src=x onerror=alert(1)>', 'data:text/html,<b>x</b>']) {
    const page = await openMine({ image: avatar });
    const c = await chip(page);
    assert.equal(c.img, null, avatar);
    assert.equal(c.text, avatar);
    assert.equal(await page.$eval('#avaBtn', (e) => e.children.length), 0);
  }
});

test('signed out, the chip is a guest and opens the sign-in form', async () => {
  const page = await h.openApp({ globals: { __LUMOREL_SERVER_URL: srv.url } });
  await page.click('.tab[data-scr="mine"]');
  assert.deepEqual(await chip(page), { text: '', img: null, guest: true, name: '未登录' });
  assert.equal(await page.$eval('#mineEnrolled', (e) => e.textContent), '登录后可同步词库、设置头像与昵称');
  await page.click('#profileCard');
  assert.equal(await page.$eval('#accountBody .acc-title', (e) => e.textContent), '登录');
  assert.equal(await page.$('#avapop'), null);
});

/**
 * How many pixels of an element's screenshot a text glyph could not give: a glyph in the
 * element's ink colour on its background gives only blends of those two colours.
 */
async function pictureOnlyPixels(page, locator) {
  const png = (await locator.screenshot()).toString('base64');
  const handle = await locator.elementHandle();
  return page.evaluate(async ([b64, node]) => {
    const canvas = document.createElement('canvas');
    const g = canvas.getContext('2d', { willReadFrequently: true });
    // Any CSS colour (the tokens may be Lab colours) as the sRGB bytes it is drawn with.
    const rgb = (css) => {
      g.clearRect(0, 0, 1, 1);
      g.fillStyle = css;
      g.fillRect(0, 0, 1, 1);
      return Array.from(g.getImageData(0, 0, 1, 1).data.slice(0, 3));
    };
    const style = getComputedStyle(node);
    const ink = rgb(style.color);
    const bg = rgb(style.backgroundColor);
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    canvas.width = img.width;
    canvas.height = img.height;
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, canvas.width, canvas.height).data;
    const span = ink.map((c, k) => c - bg[k]);
    const len2 = span.reduce((a, v) => a + v * v, 0);
    // The rounded corners show what lies behind the cell: only its inside counts.
    const inset = parseFloat(style.borderTopLeftRadius) * devicePixelRatio;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) {
      const x = (i / 4) % canvas.width;
      const y = Math.floor(i / 4 / canvas.width);
      if (x < inset || y < inset || x >= canvas.width - inset || y >= canvas.height - inset) continue;
      const p = [d[i] - bg[0], d[i + 1] - bg[1], d[i + 2] - bg[2]];
      const t = Math.min(1, Math.max(0, (p[0] * span[0] + p[1] * span[1] + p[2] * span[2]) / len2));
      const off = Math.hypot(p[0] - t * span[0], p[1] - t * span[1], p[2] - t * span[2]);
      if (off > 30) n++;
    }
    return n;
  }, [png, handle]);
}

test('every emoji of the grid is drawn as its colour picture, and chosen as the emoji itself', async () => {
  const page = await openMine();
  await page.click('#profileCard');
  const buttons = await page.locator('#avapop .avapop-em').all();
  const grey = [];
  for (const b of buttons) {
    if (await pictureOnlyPixels(page, b) < 20) grey.push(await b.getAttribute('data-emoji'));
  }
  assert.deepEqual(grey, [], 'drawn as grey text glyphs');
  await page.click('#avapop .avapop-em[data-emoji="☕"]');
  await waitToast(page, '已更新头像');
  assert.equal(srv.user(EMAIL).image, '☕', 'the stored avatar is the single code point');
  assert.deepEqual(h.errors(page).filter((e) => !e.includes('net::ERR_BLOCKED_BY_CLIENT')), []);
});
