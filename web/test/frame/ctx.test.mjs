import { test, describe, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { esc, currentDisplayName, createToast, DEFAULT_TOAST_MS } from '../../src/frame/ctx.js';
import { runInstaller } from '../../src/frame/app.js';
import { resetBackend } from '../../src/data/storage.js';
import { MemoryStorage, installLocalStorage } from '../support/fake-storage.mjs';

describe('esc', () => {
  const cases = [
    ['null', null, ''],
    ['undefined', undefined, ''],
    ['the number 0', 0, '0'],
    ['false', false, 'false'],
    ['all five characters', `<a href="x" title='y'>&</a>`, '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;'],
    ['an existing entity is escaped again', '&amp; &lt;', '&amp;amp; &amp;lt;'],
    ['a script tag', '<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['plain Chinese text', '青禾记词 apple', '青禾记词 apple'],
    ['an object uses its text form', { toString: () => '<b>' }, '&lt;b&gt;'],
  ];
  for (const [name, input, expected] of cases) {
    test(name, () => assert.equal(esc(input), expected));
  }
});

describe('currentDisplayName', () => {
  const cases = [
    ['no session', null, '未登录'],
    ['a name with spaces around it', { name: '  小明 ' }, '小明'],
    ['a blank name', { name: '   ' }, '未登录'],
    ['no name', { email: 'a@b.c' }, '未登录'],
    ['a name that is not text', { name: 42 }, '未登录'],
  ];
  for (const [name, session, expected] of cases) {
    test(name, () => assert.equal(currentDisplayName(session), expected));
  }

  describe('reads the stored session by default', () => {
    let restore;
    afterEach(() => {
      restore?.();
      resetBackend();
    });
    const stored = (session) => {
      restore = installLocalStorage(new MemoryStorage({ lmrl_srv_v1: JSON.stringify(session) }));
      resetBackend();
    };
    test('a valid session gives its trimmed name', () => {
      stored({ accessToken: 'a', refreshToken: 'r', userId: '7', name: ' Ann ' });
      assert.equal(currentDisplayName(), 'Ann');
    });
    test('a session without a refresh token counts as none', () => {
      stored({ accessToken: 'a', userId: '7', name: 'Ann' });
      assert.equal(currentDisplayName(), '未登录');
    });
  });
});

// A minimal stand-in for the #toast element and its two children.
function fakeToastElement({ withMsg = true, withClose = true } = {}) {
  const classes = new Set();
  const listeners = [];
  const msg = { textContent: '' };
  const close = {
    addEventListener: (type, fn) => type === 'click' && listeners.push(fn),
    click: () => listeners.forEach((fn) => fn()),
  };
  const el = {
    textContent: '',
    classList: {
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
      toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)),
      contains: (c) => classes.has(c),
    },
    querySelector: (sel) => (sel === '.toast-msg' ? (withMsg ? msg : null) : sel === '.toast-close' ? (withClose ? close : null) : null),
  };
  return {
    el,
    msg,
    close,
    shown: () => classes.has('show'),
    warn: () => classes.has('t-warn'),
  };
}

describe('toast', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
  afterEach(() => mock.timers.reset());

  test('an ordinary toast hides after 2,200 ms', () => {
    const t = fakeToastElement();
    const toast = createToast(t.el);
    toast('已保存');
    assert.equal(t.msg.textContent, '已保存');
    assert.ok(t.shown());
    mock.timers.tick(DEFAULT_TOAST_MS - 1);
    assert.ok(t.shown());
    mock.timers.tick(1);
    assert.ok(!t.shown());
  });

  test('a given duration replaces the default; 0 hides at once', () => {
    const t = fakeToastElement();
    const toast = createToast(t.el);
    toast('慢', { duration: 6000 });
    mock.timers.tick(5999);
    assert.ok(t.shown());
    mock.timers.tick(1);
    assert.ok(!t.shown());
    toast('快', { duration: 0 });
    mock.timers.tick(0);
    assert.ok(!t.shown());
  });

  test('a warning stays, whatever its duration, until its close button is pressed', () => {
    const t = fakeToastElement();
    const toast = createToast(t.el);
    toast('⚠ 存储异常', { kind: 'warn', duration: 10000 });
    assert.ok(t.warn());
    mock.timers.tick(60_000);
    assert.ok(t.shown());
    t.close.click();
    assert.ok(!t.shown());
  });

  test('an ordinary toast after a warning loses the warning look and hides', () => {
    const t = fakeToastElement();
    const toast = createToast(t.el);
    toast('警告', { kind: 'warn' });
    toast('普通');
    assert.ok(!t.warn());
    assert.equal(t.msg.textContent, '普通');
    mock.timers.tick(DEFAULT_TOAST_MS);
    assert.ok(!t.shown());
  });

  test('a warning after an ordinary toast cancels the earlier hide timer', () => {
    const t = fakeToastElement();
    const toast = createToast(t.el);
    toast('普通');
    mock.timers.tick(1000);
    toast('警告', { kind: 'warn' });
    mock.timers.tick(DEFAULT_TOAST_MS * 5);
    assert.ok(t.shown());
    assert.ok(t.warn());
  });

  test('a second ordinary toast restarts the timer', () => {
    const t = fakeToastElement();
    const toast = createToast(t.el);
    toast('一');
    mock.timers.tick(2000);
    toast('二');
    mock.timers.tick(2000);
    assert.ok(t.shown(), 'the first timer must not hide the second toast');
    mock.timers.tick(200);
    assert.ok(!t.shown());
  });

  test('the close button also cancels a pending timer', () => {
    const t = fakeToastElement();
    const toast = createToast(t.el);
    toast('一');
    t.close.click();
    assert.ok(!t.shown());
    toast('二', { kind: 'warn' });
    mock.timers.tick(DEFAULT_TOAST_MS);
    assert.ok(t.shown(), 'no stale timer may hide the warning');
  });

  test('without a .toast-msg child the text goes into the toast itself; no close button is tolerated', () => {
    const t = fakeToastElement({ withMsg: false, withClose: false });
    const toast = createToast(t.el);
    toast('<b>x</b>');
    assert.equal(t.el.textContent, '<b>x</b>');
    assert.ok(t.shown());
  });
});

// Only the "[boot]" lines: node itself may write warnings through console.error.
const bootLines = (errors) =>
  errors.mock.calls.map((c) => String(c.arguments[0])).filter((line) => line.startsWith('[boot]'));

describe('runInstaller', () => {
  test('an installer that throws is logged with [boot] and the next still runs', () => {
    const errors = mock.method(console, 'error', () => {});
    try {
      const ran = [];
      const ctx = { fns: {} };
      function installBroken() {
        throw new Error('boom');
      }
      function installFine(c) {
        ran.push(c);
      }
      assert.equal(runInstaller(ctx, installBroken), false);
      assert.equal(runInstaller(ctx, installFine), true);
      assert.deepEqual(ran, [ctx]);
      const lines = bootLines(errors);
      assert.equal(lines.length, 1);
      assert.match(lines[0], /installBroken/);
    } finally {
      errors.mock.restore();
    }
  });

  test('an asynchronous installer that rejects is logged too', async () => {
    const errors = mock.method(console, 'error', () => {});
    try {
      async function installLater() {
        throw new Error('later');
      }
      runInstaller({ fns: {} }, installLater);
      await new Promise((r) => setImmediate(r));
      const lines = bootLines(errors);
      assert.equal(lines.length, 1);
      assert.match(lines[0], /installLater/);
    } finally {
      errors.mock.restore();
    }
  });
});
