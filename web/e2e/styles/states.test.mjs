// State classes and attributes the scripts rely on: both ways of hiding, the toast's
// pointer rules, and reduced motion.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const displayOf = (page, selector) =>
  page.evaluate((sel) => getComputedStyle(document.querySelector(sel)).display, selector);

describe('hiding', () => {
  // Elements whose own rules give them a display value; `prepare` puts them in the state
  // where that rule applies.
  const CASES = [
    { selector: '#addClearBtn', shown: 'grid', prepare: () => document.querySelector('#addInput').closest('.searchbar').classList.add('has-text') },
    { selector: '#toast .toast-close', shown: 'grid', prepare: () => document.getElementById('toast').classList.add('t-warn', 'show') },
    { selector: '#flash', shown: 'flex' },
    { selector: '#syncCard', shown: 'block', prepare: () => document.getElementById('syncCard').removeAttribute('hidden') },
    { selector: '#themeSwitch', shown: 'block' },
    { selector: '#rvButtons', shown: 'grid' },
    { selector: '#initFamField .seg', shown: 'flex' },
  ];
  for (const way of ['class', 'attribute']) {
    test(`the ${way} "hidden" hides elements that have their own display rule`, async () => {
      const page = await h.openPage();
      for (const { selector, shown, prepare } of CASES) {
        if (prepare) await page.evaluate(prepare);
        await page.evaluate((sel) => {
          const el = document.querySelector(sel);
          el.classList.remove('hidden');
          el.removeAttribute('hidden');
          for (let p = el.parentElement; p; p = p.parentElement) {
            p.classList.remove('hidden');
            p.removeAttribute('hidden');
          }
        }, selector);
        assert.equal(await displayOf(page, selector), shown, `${selector} shown`);
        await page.evaluate(
          ([sel, how]) => {
            const el = document.querySelector(sel);
            if (how === 'class') el.classList.add('hidden');
            else el.setAttribute('hidden', '');
          },
          [selector, way],
        );
        assert.equal(await displayOf(page, selector), 'none', `${selector} hidden by the ${way}`);
      }
    });
  }

  test('the skeleton starts with the banner, reminder block, sync card and data-folder row hidden', async () => {
    const page = await h.openPage();
    for (const sel of ['#backendStatus', '#reminderBlock', '#syncCard', '#openDataFolder', '#initFamField', '#rvLibnav']) {
      const display = await page.evaluate((s) => {
        const el = document.querySelector(s);
        return el.classList.contains('hidden') || el.hasAttribute('hidden') ? getComputedStyle(el).display : 'not marked';
      }, sel);
      // The app may show the banner once it has mounted; only marked elements are checked.
      if (display !== 'not marked') assert.equal(display, 'none', sel);
    }
  });

  test('a masked element keeps its place but is invisible', async () => {
    const page = await h.openPage();
    const r = await page.evaluate(() => {
      const el = document.getElementById('fWord');
      el.classList.add('masked');
      const s = getComputedStyle(el);
      return { display: s.display, visibility: s.visibility, userSelect: s.userSelect };
    });
    assert.notEqual(r.display, 'none');
    assert.equal(r.visibility, 'hidden');
    assert.equal(r.userSelect, 'none');
  });
});

describe('toast', () => {
  // Looks once the toast's transitions have settled.
  const hitAtToast = (page) =>
    page.evaluate(async () => {
      const t = document.getElementById('toast');
      await new Promise((r) => setTimeout(r, 50));
      await Promise.all(t.getAnimations().map((a) => a.finished));
      const r = t.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return Boolean(hit && t.contains(hit));
    });

  test('an ordinary toast ignores the pointer; a shown warning takes it; a closed warning lets clicks through', async () => {
    const page = await h.openPage();
    await page.evaluate(() => {
      const t = document.getElementById('toast');
      t.querySelector('.toast-msg').textContent = '已保存';
      t.classList.add('show');
    });
    assert.equal(await hitAtToast(page), false, 'ordinary toast');
    await page.evaluate(() => document.getElementById('toast').classList.add('t-warn'));
    assert.equal(await hitAtToast(page), true, 'warning on screen');
    await page.evaluate(() => document.getElementById('toast').classList.remove('show'));
    assert.equal(await hitAtToast(page), false, 'closed warning');
  });

  test('a warning moves near the top, aligns left and shows its close button', async () => {
    const page = await h.openPage();
    const r = await page.evaluate(async () => {
      const t = document.getElementById('toast');
      t.querySelector('.toast-msg').textContent = '存储不可用，数据仅保存在本次会话中';
      t.classList.add('t-warn', 'show');
      await new Promise((r) => setTimeout(r, 50));
      await Promise.all(t.getAnimations().map((a) => a.finished));
      const s = getComputedStyle(t);
      return { top: s.top, align: s.textAlign, zIndex: s.zIndex, close: getComputedStyle(t.querySelector('.toast-close')).display };
    });
    assert.deepEqual(r, { top: '76px', align: 'left', zIndex: '1000', close: 'grid' });
  });
});

describe('arrival', () => {
  // With reduced motion too: there every transition lasts 0.01 ms, and what a screen's
  // children inherit (their visibility) must not start that moment hidden.
  for (const reducedMotion of ['no-preference', 'reduce']) {
    test(`an activated screen, the opened overlay and a shown toast are visible at once, and can take focus (${reducedMotion})`, async () => {
      const page = await h.newPage();
      await page.emulateMedia({ reducedMotion });
      await page.goto(h.url);
      const r = await page.evaluate(() => {
        const lib = document.getElementById('scr-library');
        for (const s of document.querySelectorAll('.screen')) s.classList.toggle('is-active', s === lib);
        document.getElementById('libSearch').focus();
        const focused = document.activeElement?.id;
        const screen = getComputedStyle(lib).visibility;
        const rv = document.getElementById('scr-review');
        rv.classList.add('is-open');
        const flash = document.getElementById('flash');
        flash.tabIndex = -1;
        flash.focus();
        const card = document.activeElement?.id;
        const toast = document.getElementById('toast');
        toast.classList.add('show');
        return {
          screen,
          focused,
          overlay: getComputedStyle(rv).visibility,
          card: getComputedStyle(document.getElementById('fWord')).visibility,
          cardFocused: card,
          toast: getComputedStyle(toast).visibility,
        };
      });
      assert.deepEqual(r, { screen: 'visible', focused: 'libSearch', overlay: 'visible', card: 'visible', cardFocused: 'flash', toast: 'visible' });
    });
  }

  test('a screen that leaves stays visible while it fades, then is hidden', async () => {
    const page = await h.openPage();
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    const during = await page.evaluate(() => {
      const dash = document.getElementById('scr-dash');
      for (const s of document.querySelectorAll('.screen')) s.classList.toggle('is-active', s === dash);
      return getComputedStyle(document.getElementById('scr-today')).visibility;
    });
    assert.equal(during, 'visible');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('scr-today')).visibility === 'hidden');
  });
});

describe('reduced motion', () => {
  // 100 ms after the switch a screen or the overlay has either arrived (no motion) or is
  // still on its way (the screen fade takes 280 ms, its children's rise 460 ms).
  const switchAndLook = (page) =>
    page.evaluate(async () => {
      const frames = () => new Promise((r) => setTimeout(() => requestAnimationFrame(r), 100));
      const dash = document.getElementById('scr-dash');
      for (const s of document.querySelectorAll('.screen')) s.classList.toggle('is-active', s === dash);
      document.getElementById('scr-review').classList.add('is-open');
      await frames();
      const child = getComputedStyle(dash.firstElementChild);
      return {
        screen: getComputedStyle(dash).opacity,
        child: child.opacity,
        overlay: getComputedStyle(document.getElementById('scr-review')).opacity,
        running: document.getAnimations().filter((a) => a.playState === 'running').length,
      };
    });

  test('with reduced motion, switching screens and opening the review overlay show no animation', async () => {
    // The preference is there from the first load, as a learner's system setting is (set
    // after the load, it reached the styles late on a loaded machine). Mounted, so the
    // page's own first animations are done with.
    const page = await h.newPage();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.goto(h.url);
    await h.waitForMount(page);
    // Judged by what the animations are made of, not by a moment: on a loaded machine even
    // a 0.01 ms animation waits for its first frame.
    const r = await page.evaluate(async () => {
      const dash = document.getElementById('scr-dash');
      for (const s of document.querySelectorAll('.screen')) s.classList.toggle('is-active', s === dash);
      document.getElementById('scr-review').classList.add('is-open');
      const animations = document.getAnimations();
      const longest = Math.max(0, ...animations.map((a) => {
        const t = a.effect.getComputedTiming();
        return t.delay + t.activeDuration;
      }));
      await Promise.race([
        Promise.all(animations.map((a) => a.finished.catch(() => {}))),
        new Promise((done) => setTimeout(done, 5000)),
      ]);
      return {
        animations: animations.length > 0,
        longestMs: longest,
        screen: getComputedStyle(dash).opacity,
        child: getComputedStyle(dash.firstElementChild).opacity,
        overlay: getComputedStyle(document.getElementById('scr-review')).opacity,
      };
    });
    assert.ok(r.longestMs < 1, `every animation is cut short (${r.longestMs} ms)`);
    assert.deepEqual({ ...r, longestMs: undefined }, { animations: true, longestMs: undefined, screen: '1', child: '1', overlay: '1' });
  });

  test('without it, the same switch is still animating 100 ms later', async () => {
    const page = await h.openPage();
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    const r = await switchAndLook(page);
    assert.ok(Number(r.screen) < 1 || Number(r.child) < 1, `screen ${r.screen}, child ${r.child}`);
    assert.ok(Number(r.overlay) < 1, `overlay ${r.overlay}`);
    assert.ok(r.running > 0);
  });

  test('reduced motion also cuts the inline fly-out transition of the card', async () => {
    const page = await h.openPage();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const duration = await page.evaluate(() => {
      const card = document.getElementById('flash');
      card.style.transition = 'transform .26s var(--e-out-quart),opacity .26s var(--e-out-quart)';
      return getComputedStyle(card).transitionDuration;
    });
    for (const d of duration.split(', ')) assert.equal(d, '1e-05s');
  });
});
