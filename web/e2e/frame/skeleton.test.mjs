// The page document as served: every element the screen areas look up is there once,
// in the places and states the areas expect, and the page works without inline script.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from '../support/browser.mjs';

// Every id the page areas look up in the document.
const REQUIRED_IDS = [
  'clock', 'themeBtn',
  'scr-today', 'todayDate', 'ring', 'ringFg', 'ringPct', 'ovDue', 'ovEsc', 'ovNew', 'ovDaily', 'todayQueue',
  'scr-dash', 'kpiRet', 'kpiDone', 'kpiEsc', 'kpiStreak', 'kpiTotal', 'kpiMastered', 'dist', 'curve', 'cg',
  'avgMastery',
  'scr-library', 'libAdd', 'libBookTitle', 'bookBar', 'bookDetail', 'libSub', 'libSearch', 'libSum', 'libDir',
  'libList',
  'scr-mine', 'backendStatus', 'profileCard', 'avaBtn', 'mineName', 'mineEnrolled', 'syncCard', 'accountCard',
  'accountBody', 'dailyMinus', 'dailyVal', 'dailyPlus', 'dueCapMinus', 'dueCapVal', 'dueCapPlus', 'reminderBlock',
  'reminderHint', 'reminderSwitch', 'reminderTimeRow', 'reminderStatus', 'reminderTimesList', 'reminderTimeAdd',
  'reminderTimeAddBtn', 'consolSwitch', 'quizDefSeg', 'themeSwitch', 'storeInfo', 'storeBar', 'exportBtn',
  'importBtn', 'openDataFolder', 'encExportRow', 'encExportSwitch', 'encExportPassWrap', 'encExportPass',
  'plaintextNote', 'aboutBtn', 'aboutVerMine', 'clearBtn',
  'scr-add', 'addBack', 'addInput', 'addClearBtn', 'resolveBtn', 'previewWrap', 'initFamField', 'addBtnField',
  'confirmAdd', 'dailyLimitTip', 'dltGoMine',
  'scr-about', 'aboutBack', 'aboutVerTitle',
  'scr-review', 'rvClose', 'rvProg', 'rvCnt', 'rvHint', 'rvBadge', 'rvConsolNote', 'flash', 'fWord', 'fSpk', 'fPh',
  'fPos', 'fTr', 'fExtra', 'fTags', 'rvPeek', 'rvButtons', 'rvGesture', 'rvLibdata', 'rvLibnav',
  'fabAdd', 'toast',
];

let h;
let page;
before(async () => {
  h = await startHarness();
  page = await h.newPage();
  // The document alone, before any script has touched it.
  await page.route('**/src/main.js', (route) => route.abort());
  await page.goto(h.url);
});
after(() => h?.close());

const text = (sel) => page.locator(sel).first().evaluate((el) => el.textContent.replace(/\s+/g, ' ').trim());
const attr = (sel, name) => page.locator(sel).first().getAttribute(name);

describe('ids', () => {
  test('every id the areas use is present exactly once', async () => {
    const counts = await page.evaluate((ids) => ids.map((id) => [id, document.querySelectorAll(`[id="${id}"]`).length]), REQUIRED_IDS);
    const wrong = counts.filter(([, n]) => n !== 1).map(([id, n]) => `${id}: ${n}`);
    assert.deepEqual(wrong, [], 'ids missing or repeated');
  });

  test('no id in the document is used twice', async () => {
    const dupes = await page.evaluate(() => {
      const seen = new Map();
      for (const el of document.querySelectorAll('[id]')) seen.set(el.id, (seen.get(el.id) || 0) + 1);
      return [...seen].filter(([, n]) => n > 1).map(([id]) => id);
    });
    assert.deepEqual(dupes, []);
  });
});

describe('document structure', () => {
  test('head: language, theme, title, theme colour, icon, stylesheet and one module script', async () => {
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      theme: document.documentElement.dataset.theme,
      charset: document.characterSet,
      title: document.title,
      viewport: document.querySelector('meta[name=viewport]')?.content,
      themeColor: document.querySelector('meta[name=theme-color]')?.content,
      icon: document.querySelector('link[rel~=icon], link[rel=apple-touch-icon]')?.getAttribute('href'),
      styles: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')),
      scripts: [...document.querySelectorAll('script')].map((s) => ({ type: s.type, src: s.getAttribute('src'), inline: s.textContent.trim() !== '' })),
    }));
    assert.deepEqual(head, {
      lang: 'zh-CN',
      theme: 'light',
      charset: 'UTF-8',
      title: '青禾记词 · Lumorel',
      viewport: 'width=device-width, initial-scale=1, viewport-fit=cover',
      themeColor: '#3DD4B0',
      icon: 'icon.svg',
      styles: ['/styles/app.css'],
      scripts: [{ type: 'module', src: '/src/main.js', inline: false }],
    });
  });

  test('no inline event handler or javascript: address anywhere (the host forbids inline script)', async () => {
    const offenders = await page.evaluate(() => {
      const out = [];
      for (const el of document.querySelectorAll('*')) {
        for (const a of el.attributes) {
          if (/^on/i.test(a.name) || /^\s*javascript:/i.test(a.value)) out.push(`${el.tagName}[${a.name}]`);
        }
      }
      return out;
    });
    assert.deepEqual(offenders, []);
  });

  test('body holds only the frame: status bar, stack, tab bar, toast last', async () => {
    const shape = await page.evaluate(() => {
      const phone = document.querySelector('.phone');
      return {
        bodyChildren: [...document.body.children].map((e) => e.className),
        phone: { role: phone.getAttribute('role'), label: phone.getAttribute('aria-label') },
        frame: [...phone.children].map((e) => `${e.tagName.toLowerCase()}.${e.classList[0]}`),
        stack: [...document.querySelector('.stack').children].map((e) => `${e.tagName.toLowerCase()}#${e.id}.${e.className}`),
      };
    });
    assert.deepEqual(shape.bodyChildren, ['phone']);
    assert.deepEqual(shape.phone, { role: 'application', label: '青禾记词' });
    assert.deepEqual(shape.frame, ['div.statusbar', 'main.stack', 'nav.tabbar', 'div.toast']);
    assert.deepEqual(shape.stack, [
      'section#scr-today.screen is-active',
      'section#scr-dash.screen',
      'section#scr-library.screen',
      'section#scr-mine.screen',
      'section#scr-add.screen',
      'section#scr-about.screen',
      'section#scr-review.review',
    ]);
  });

  test('tab bar: four tabs and the add button, in order', async () => {
    const tabs = await page.$$eval('.tabbar > button', (els) =>
      els.map((b) => ({
        cls: b.className,
        scr: b.getAttribute('data-scr'),
        label: b.getAttribute('aria-label'),
        text: b.textContent.trim(),
        icon: !!b.querySelector('svg.ic[viewBox="0 0 24 24"]'),
      })),
    );
    assert.deepEqual(tabs, [
      { cls: 'tab active', scr: 'today', label: '今日', text: '今日', icon: true },
      { cls: 'tab', scr: 'library', label: '词库', text: '词库', icon: true },
      { cls: 'fab', scr: null, label: '添加单词', text: '', icon: true },
      { cls: 'tab', scr: 'dash', label: '看板', text: '看板', icon: true },
      { cls: 'tab', scr: 'mine', label: '我的', text: '我的', icon: true },
    ]);
    assert.equal(await attr('.tabbar', 'aria-label'), '主导航');
  });

  test('toast: status region with a message span and a close button', async () => {
    assert.deepEqual(
      await page.$eval('#toast', (t) => ({
        role: t.getAttribute('role'),
        live: t.getAttribute('aria-live'),
        children: [...t.children].map((c) => c.className),
        close: [t.querySelector('.toast-close').type, t.querySelector('.toast-close').getAttribute('aria-label'), t.querySelector('.toast-close').textContent],
      })),
      { role: 'status', live: 'polite', children: ['toast-msg', 'toast-close'], close: ['button', '关闭提示', '×'] },
    );
  });
});

describe('what shows before the scripts run', () => {
  test('a complete today screen with its placeholder numbers', async () => {
    const cases = [
      ['#clock', '9:41'],
      ['#themeBtn', '🌙'],
      ['#todayDate', '9 月 20 日 · 周日'],
      ['#ringPct', '0%'],
      ['#ovDue', '4'],
      ['#ovEsc', '1'],
      ['#ovNew', '2'],
      ['#ovDaily', '/ 20'],
      ['#scr-today .h-greet h1', '今日复习'],
      ['#scr-today .pct', '0%完成'],
    ];
    for (const [sel, want] of cases) assert.equal(await text(sel), want, sel);
    assert.equal(await attr('#ringFg', 'stroke-dasharray'), '238.76');
    assert.equal(await attr('#ringFg', 'stroke-dashoffset'), '238.76');
  });

  test('hidden at load: review overlay, storage banner, reminder block, sync card, data-folder row, add fields', async () => {
    const states = await page.evaluate(() => {
      const q = (s) => document.querySelector(s);
      return {
        review: [q('#scr-review').getAttribute('aria-hidden'), q('#scr-review').classList.contains('is-open')],
        backendStatus: q('#backendStatus').classList.contains('hidden'),
        reminderBlock: q('#reminderBlock').hidden,
        reminderTimeRow: q('#reminderTimeRow').hidden,
        syncCard: q('#syncCard').hidden,
        openDataFolder: q('#openDataFolder').hidden,
        encExportPassWrap: q('#encExportPassWrap').hidden,
        rvConsolNote: q('#rvConsolNote').hidden,
        rvLibdata: q('#rvLibdata').hidden,
        rvLibnav: q('#rvLibnav').classList.contains('hidden'),
        addFields: ['#initFamField', '#addBtnField', '#dailyLimitTip'].map((s) => q(s).classList.contains('hidden')),
        activeScreens: [...document.querySelectorAll('.screen.is-active')].map((e) => e.id),
      };
    });
    assert.deepEqual(states, {
      review: ['true', false],
      backendStatus: true,
      reminderBlock: true,
      reminderTimeRow: true,
      syncCard: true,
      openDataFolder: true,
      encExportPassWrap: true,
      rvConsolNote: true,
      rvLibdata: true,
      rvLibnav: true,
      addFields: [true, true, true],
      activeScreens: ['scr-today'],
    });
  });

  test('the tab bar switches nothing while the page is not mounted', async () => {
    await page.click('.tab[data-scr="library"]');
    assert.deepEqual(await page.$$eval('.screen.is-active', (els) => els.map((e) => e.id)), ['scr-today']);
    assert.deepEqual(await page.$$eval('.tab.active', (els) => els.map((e) => e.dataset.scr)), ['today']);
  });
});

describe('data attributes and controls the areas read', () => {
  test('sort, quiz-default, initial-familiarity and answer buttons', async () => {
    const read = (sel, name) => page.$$eval(sel, (els, n) => els.map((e) => [e.getAttribute(n), e.textContent.trim(), e.getAttribute('aria-pressed')]), name);
    assert.deepEqual(await read('.lib-seg button[data-sort]', 'data-sort'), [
      ['seq', '录入序', 'true'],
      ['alpha', '字母序', 'false'],
      ['fam', '熟练度', 'false'],
    ]);
    assert.deepEqual((await read('#quizDefSeg .seg-btn', 'data-v')).map(([v, t]) => [v, t]), [
      ['zh', '中文'],
      ['en', '英文'],
    ]);
    assert.deepEqual(await read('#initFamField button[data-fam]', 'data-fam'), [
      ['forgotten', '不熟→ L0', 'false'],
      ['hesitant', '磕碰→ L2', 'false'],
      ['recall', '已熟→ L4', 'false'],
    ]);
    assert.deepEqual(
      await page.$$eval('#rvButtons .fb-btn', (els) => els.map((e) => [e.classList[1], e.dataset.fb, e.textContent.trim()])),
      [
        ['f0', 'forgotten', '不熟没想起①'],
        ['f1', 'hesitant', '磕碰犹豫想起②'],
        ['f2', 'recall', '已熟瞬间正确③'],
      ],
    );
  });

  test('switches start as the document gives them', async () => {
    const sw = await page.$$eval('button.switch', (els) => els.map((e) => [e.id, e.getAttribute('role'), e.getAttribute('aria-checked'), e.getAttribute('aria-label')]));
    assert.deepEqual(sw, [
      ['reminderSwitch', 'switch', 'true', '复习提醒开关'],
      ['consolSwitch', 'switch', 'true', '同场巩固开关'],
      ['themeSwitch', 'switch', 'false', '深色模式开关'],
      ['encExportSwitch', 'switch', 'false', '加密导出开关'],
    ]);
  });

  test('tappable settings rows are keyboard-reachable buttons', async () => {
    const rows = await page.$$eval('.set-row.tap', (els) => els.map((e) => [e.id, e.getAttribute('role'), e.getAttribute('tabindex')]));
    assert.deepEqual(rows, [
      ['exportBtn', 'button', '0'],
      ['importBtn', 'button', '0'],
      ['openDataFolder', 'button', '0'],
      ['aboutBtn', 'button', '0'],
    ]);
  });

  test('the mine screen has its thirteen row icons, each a 24 by 24 line drawing', async () => {
    const icons = await page.$$eval('#scr-mine .set-row > .ic > svg.ic', (els) => els.map((e) => e.getAttribute('viewBox')));
    assert.deepEqual(icons, Array(13).fill('0 0 24 24'));
  });

  test('fixed texts that are easy to get wrong', async () => {
    const cases = [
      ['#libDir', '↓ 倒序'],
      ['#rvCnt', '1 / 7'],
      ['#fWord', 'word'],
      ['#aboutVerTitle', 'Lumorel v0.3.4'],
      ['#aboutVerMine', 'v0.3.4 · 桌面版 · 本地加密 · 澄明的恒心'],
      ['#storeInfo', 'Lumorel · 占用计算中…'],
      ['#mineName', '青禾'],
      ['#mineEnrolled', '未登录'],
      ['#avaBtn', '青'],
      ['#rvGesture', '← 滑 不熟 · 上滑 磕碰 · 已熟 滑 → ｜ 键盘 1 / 2 / 3'],
      ['#dailyLimitTip .cap-n', '20'],
      ['#dailyLimitTip .pending-n', '20'],
      ['#curve text', '复习点'],
    ];
    for (const [sel, want] of cases) assert.equal(await text(sel), want, sel);
    assert.equal(await attr('#libSearch', 'placeholder'), '搜单词或释义…');
    assert.equal(await attr('#addInput', 'placeholder'), '如 apple、architecture、get off');
    assert.equal(await attr('#encExportPass', 'placeholder'), '导出密码（至少 8 位）');
    assert.equal(await page.$eval('label[for="addInput"]', (l) => l.textContent), '单词 / 短语');
  });

  test('the forgetting curve is the fixed drawing', async () => {
    const curve = await page.$eval('#curve', (svg) => ({
      viewBox: svg.getAttribute('viewBox'),
      aspect: svg.getAttribute('preserveAspectRatio'),
      label: svg.getAttribute('aria-label'),
      paths: [...svg.querySelectorAll('path')].map((p) => p.getAttribute('d')),
      dot: ['cx', 'cy', 'r'].map((a) => svg.querySelector('circle').getAttribute(a)),
      gradient: svg.querySelector('linearGradient#cg') !== null,
    }));
    assert.deepEqual(curve, {
      viewBox: '0 0 320 140',
      aspect: 'none',
      label: '遗忘曲线',
      paths: [
        'M0,18 C40,20 60,55 90,82 C120,108 150,120 320,128 L320,140 L0,140 Z',
        'M0,18 C40,20 60,55 90,82 C120,108 150,120 320,128',
        'M0,30 C50,40 90,70 150,96 C220,118 270,124 320,126',
      ],
      dot: ['90', '82', '4'],
      gradient: true,
    });
  });
});
