// What the frame looks like where it used to go wrong, measured in the page: the window
// never scrolls, the review overlay and the word viewer cover the frame to its bottom
// edge, the profile sheet's corners stay inside the rounded frame, the floating add
// button recedes under a pop-up, the search bar stands clear of the book chips, the
// "[U]" mark sits on the translation's line, and a path in a toast wraps between names.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { motionEnded, startHarness } from '../support/browser.mjs';
import { FIXTURE_DATA_DIR, storedRecord } from '../bank/helpers.mjs';
import { BANK_KEY } from '../support/page-state.mjs';
import { startAccountServer } from '../../test/support/account-server.mjs';
import { signedInStorage } from '../account/helpers.mjs';

let h;
let srv;
before(async () => {
  srv = await startAccountServer();
  h = await startHarness({ dataDir: FIXTURE_DATA_DIR });
});
after(async () => {
  await h?.close();
  await srv?.close();
});

const SIZES = [{ width: 1280, height: 800 }, { width: 800, height: 600 }];
const todayIso = new Date(Date.now() + 8 * 3600 * 1000).toISOString().slice(0, 10);
const bankOf = (words) => JSON.stringify(Object.fromEntries(words.map(([w, fields], i) => [w, storedRecord(w, {
  userOrder: i, wordLevel: 3, tr: `${w} 的释义`, introduced: true, familiarity: 2, pos: 'n',
  nextReview: `${todayIso}T00:00:00.000Z`, lastReview: '2024-05-01T00:00:00.000Z', ...fields,
})])));
// Words of every book, so that the book chips take two rows; "water" is uncountable.
const WORDS = [
  ['apple', { grade: '小学', exam: 'zk gk cet4' }],
  ['water', { count: 'U', grade: '初中', exam: 'ky ielts toefl gre cet6' }],
  ['ember', { grade: '高中', exam: 'cet4' }],
];

async function openApp(opts = {}) {
  const page = await h.newPage({ globals: { __LUMOREL_SERVER_URL: srv.url }, ...opts });
  // Every state as it finally looks, not halfway through a fade.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(h.url);
  await h.waitForMount(page);
  return page;
}

test('the window never scrolls: the frame and its padding fit the window, large, small or very low', async () => {
  for (const viewport of [...SIZES, { width: 360, height: 420 }]) {
    const page = await openApp({ viewport });
    const r = await page.evaluate(() => {
      const phone = document.querySelector('.phone').getBoundingClientRect();
      const root = document.scrollingElement;
      return {
        scrolls: root.scrollHeight > innerHeight || root.scrollWidth > innerWidth,
        inside: phone.top >= 0 && phone.bottom <= innerHeight && phone.left >= 0 && phone.right <= innerWidth,
        centred: Math.abs(phone.top - (innerHeight - phone.bottom)) <= 1,
      };
    });
    assert.deepEqual(r, { scrolls: false, inside: true, centred: true }, `${viewport.width}×${viewport.height}`);
    await page.context().close();
  }
});

// The points of the frame's bottom strip where the tab bar's labels, icons and the "+" sit.
const coveredByReview = (page) => page.evaluate(() => {
  const phone = document.querySelector('.phone').getBoundingClientRect();
  const rv = document.getElementById('scr-review').getBoundingClientRect();
  const points = [...document.querySelectorAll('.tabbar > button')].flatMap((b) => {
    const r = b.getBoundingClientRect();
    return [[r.left + r.width / 2, r.top + 4], [r.left + r.width / 2, r.bottom - 4]];
  });
  return {
    reachesBottom: Math.abs(rv.bottom - (phone.bottom - 1)) <= 0.5,
    uncovered: points.filter(([x, y]) => !document.getElementById('scr-review').contains(document.elementFromPoint(x, y)))
      .map(([x, y]) => `${Math.round(x)},${Math.round(y)}`),
  };
});

for (const viewport of SIZES) {
  test(`the review overlay and the word viewer cover the whole frame, tab bar included (${viewport.width}×${viewport.height})`, async () => {
    const page = await openApp({ viewport, localStorage: { [BANK_KEY]: bankOf(WORDS) } });
    await page.click('#todayQueue [data-key]');
    await page.waitForSelector('#scr-review.is-open');
    assert.deepEqual(await coveredByReview(page), { reachesBottom: true, uncovered: [] }, 'the quiz');
    await page.keyboard.press('Escape');
    await page.click('.tab[data-scr="library"]');
    await page.click('#libList .lib-row');
    await page.waitForSelector('#scr-review.is-open #rvLibNext');
    assert.deepEqual(await coveredByReview(page), { reachesBottom: true, uncovered: [] }, 'the word viewer');
    // The screen beneath is hidden once the overlay is in: no scroll bar of it shows through.
    await page.waitForFunction(() => getComputedStyle(document.getElementById('scr-library')).visibility === 'hidden');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('scr-library')).visibility), 'visible');
    await page.context().close();
  });
}

test('the profile sheet\'s bottom corners stay inside the rounded frame; the "+" recedes under every pop-up', async () => {
  srv.reset();
  const { storage } = await signedInStorage(srv);
  const page = await openApp({ localStorage: storage });
  await page.click('.tab[data-scr="mine"]');
  const fabLook = () => page.evaluate(() => {
    const s = getComputedStyle(document.getElementById('fabAdd'));
    return { shadow: s.boxShadow, background: s.backgroundColor };
  });
  await motionEnded(page);
  const shown = await fabLook();
  assert.notEqual(shown.shadow, 'none', 'the "+" is raised while it can be used');

  await page.click('#profileCard');
  await page.waitForSelector('#avapop .avapop-card');
  await motionEnded(page);
  const corners = await page.evaluate(() => {
    const phone = document.querySelector('.phone').getBoundingClientRect();
    const card = document.querySelector('#avapop .avapop-card');
    const at = (x, y) => document.elementsFromPoint(x, y).some((e) => card.contains(e));
    return {
      cardAtBottom: Math.abs(card.getBoundingClientRect().bottom - (phone.bottom - 1)) <= 0.5,
      // Just inside the frame's box at its two bottom corners, outside its rounded edge.
      left: at(phone.left + 3, phone.bottom - 3),
      right: at(phone.right - 3, phone.bottom - 3),
      // A little further in, where the frame's inside begins, the sheet is there.
      inside: at(phone.left + 40, phone.bottom - 3),
    };
  });
  assert.deepEqual(corners, { cardAtBottom: true, left: false, right: false, inside: true });
  const underSheet = await fabLook();
  assert.equal(underSheet.shadow, 'none');
  assert.notEqual(underSheet.background, shown.background);
  await page.keyboard.press('Escape');

  await page.click('#encExportSwitch');
  await page.waitForSelector('.impop');
  await motionEnded(page);
  assert.deepEqual(await fabLook(), underSheet, 'the same under the centred pop-ups');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.impop'));
  await motionEnded(page);
  assert.deepEqual(await fabLook(), shown, 'back as it was once the pop-up is gone');
  await page.context().close();
});

test('the search bar stands clear of the book chips, also when they take two rows; "[U]" sits on the line', async () => {
  const page = await openApp({ localStorage: { [BANK_KEY]: bankOf(WORDS) } });
  await page.click('.tab[data-scr="library"]');
  await page.waitForSelector('#libList .lib-row');
  const gap = await page.evaluate(() => {
    const chips = [...document.querySelectorAll('#bookBar .book-chip')].map((c) => c.getBoundingClientRect().top);
    return {
      rows: new Set(chips.map(Math.round)).size,
      gap: document.querySelector('#scr-library .searchbar').getBoundingClientRect().top
        - document.getElementById('bookBar').getBoundingClientRect().bottom,
    };
  });
  assert.ok(gap.rows >= 2, `${gap.rows} rows of chips`);
  assert.ok(gap.gap >= 12, `${gap.gap}px between the chips and the search bar`);

  await page.click('#libList .lib-row[data-review="water"]');
  await page.waitForSelector('#scr-review.is-open #fTr .unc');
  // An empty inline block at the end of a text stands on that text's baseline (the text
  // is wrapped in a span first, as the mark inside a flex box would be a flex item).
  const baselines = await page.evaluate(() => {
    const line = document.querySelector('#fTr .sense-line');
    const mark = (node) => {
      const wrap = document.createElement('span');
      wrap.append(...node.childNodes);
      const m = document.createElement('span');
      m.style.cssText = 'display:inline-block;width:0;height:0';
      wrap.append(m);
      node.append(wrap);
      return m.getBoundingClientRect().bottom;
    };
    const tr = [...line.children].find((c) => !c.classList.contains('pos-inline'));
    return { unc: mark(line.querySelector('.unc')), pos: mark(line.querySelector('.pos-inline:not(.unc)')), tr: mark(tr) };
  });
  assert.ok(Math.abs(baselines.unc - baselines.tr) <= 0.5, `"[U]" baseline ${baselines.unc}, translation ${baselines.tr}`);
  assert.ok(Math.abs(baselines.pos - baselines.tr) <= 0.5, `part of speech baseline ${baselines.pos}, translation ${baselines.tr}`);
  await page.context().close();
});

test('a saved file\'s path in a toast wraps between its names, never inside a word, and reads as it was given', async () => {
  const page = await openApp();
  const path = '/home/learner-with-a-long-name/.local/share/com.lumorel/lumorel/exports/lumorel-export-2026-12-17T09-29-07.lmx';
  const text = `已加密导出到数据文件夹：${path}\n可在「打开数据文件夹」中取走`;
  const r = await page.evaluate(async ([message, p]) => {
    const { createToast } = await import('/src/frame/ctx.js');
    createToast(document.getElementById('toast'))(message);
    const msg = document.querySelector('#toast .toast-msg');
    // Each name of the path (a hyphen may end a line, as in any text): the lines its
    // characters are drawn on.
    const nodes = [];
    for (const walker = document.createTreeWalker(msg, NodeFilter.SHOW_TEXT); walker.nextNode();) nodes.push(walker.currentNode);
    const pointAt = (offset) => {
      for (const node of nodes) {
        if (offset <= node.length) return [node, offset];
        offset -= node.length;
      }
      return [nodes[nodes.length - 1], nodes[nodes.length - 1].length];
    };
    const start = msg.textContent.indexOf(p);
    const split = [];
    let at = start;
    for (const name of p.split(/[/-]/)) {
      if (name !== '') {
        const range = document.createRange();
        range.setStart(...pointAt(at));
        range.setEnd(...pointAt(at + name.length));
        const lines = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
        if (lines.size !== 1) split.push(name);
      }
      at += name.length + 1;
    }
    const box = msg.getBoundingClientRect();
    return { text: msg.textContent, split, lines: Math.round(box.height / parseFloat(getComputedStyle(msg.parentElement).lineHeight)) };
  }, [text, path]);
  assert.equal(r.text, text);
  assert.deepEqual(r.split, []);
  assert.ok(r.lines >= 3, 'the path does wrap');
});
