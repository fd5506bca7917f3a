import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { pbkdf2Sync, createDecipheriv } from 'node:crypto';
import { gunzipSync } from 'node:zlib';
import * as store from '../../src/data/store.js';
import { setClock } from '../../src/data/records.js';
import {
  buildExportJson,
  encryptBundleText,
  decryptBundleText,
  gzipIfAvailable,
  exportData,
  MSG_HOST_SAVE_FAILED,
  exportDoneText,
  exportFileName,
  exportStamp,
  exportSizeWarning,
  OVERSIZE_TITLE,
} from '../../src/transfer/export.js';
import { FIXED_NOW, captureConsole } from '../data/helpers.mjs';
import { bootStore, exportHost, storedRecord, BANK_KEY, SETTINGS_KEY, STATS_KEY, DICT_KEY, USER_KEY } from './helpers.mjs';

let env;
afterEach(() => { env?.restore(); env = null; setClock(null); });

const PASSWORD = 'correct horse 密码';

describe('the bundle text', () => {
  test('members in order, two-space layout, days as ISO texts, non-ASCII as it is, no trailing break', async () => {
    env = await bootStore({
      [BANK_KEY]: JSON.stringify({
        apple: storedRecord('apple', { tr: '苹果', __id: 'apple' }),
        constructor: storedRecord('constructor', { nextReview: null, introduced: false, history: [] }),
      }),
      [SETTINGS_KEY]: '{"daily":15,"extra":"kept"}',
      [STATS_KEY]: '{"streak":"4","lastActiveDate":"2026-02-28"}',
      [DICT_KEY]: '{"apple":{"examples":[],"syn":["fruit"]}}',
      [USER_KEY]: '{"name":"小明"}',
    });
    const text = buildExportJson();
    const bundle = JSON.parse(text);
    assert.deepEqual(Object.keys(bundle), ['version', 'exportedAt', 'bank', 'settings', 'stats', 'dictCache', 'user']);
    assert.equal(bundle.version, 1);
    assert.equal(bundle.exportedAt, new Date(FIXED_NOW).toISOString());
    assert.equal(text, JSON.stringify(bundle, null, 2), 'the platform\'s two-space pretty form');
    assert.ok(!text.endsWith('\n'));
    assert.match(text, /"tr": "苹果"/);
    assert.deepEqual(Object.keys(bundle.bank), ['apple', 'constructor']);
    assert.equal(bundle.bank.apple.addedAt, '2026-02-01T00:00:00.000Z');
    assert.deepEqual(bundle.bank.apple.history, [['2026-02-20T00:00:00.000Z', 'recall']]);
    assert.equal(bundle.bank.apple.__id, 'apple');
    assert.equal(bundle.bank.constructor.nextReview, null);
    assert.equal(bundle.settings.daily, 15);
    assert.equal(bundle.settings.extra, 'kept');
    assert.deepEqual(bundle.stats, { streak: 4, lastActiveDate: '2026-02-28' });
    assert.deepEqual(bundle.dictCache, { apple: { examples: [], syn: ['fruit'] } });
    assert.deepEqual(bundle.user, { name: '小明' });
  });

  test('an empty store exports {} for the bank and the defaults elsewhere', async () => {
    env = await bootStore();
    const bundle = JSON.parse(buildExportJson());
    assert.deepEqual(bundle.bank, {});
    assert.deepEqual(bundle.stats, { streak: 0, lastActiveDate: '' });
    assert.deepEqual(bundle.dictCache, {});
    assert.deepEqual(bundle.user, {});
    assert.equal(bundle.settings.daily, 20);
  });

  test('the stamp and the file names', () => {
    const ms = Date.parse('2026-09-20T08:15:30.123Z');
    assert.equal(exportStamp(ms), '2026-09-20T08-15-30');
    assert.equal(exportFileName('encrypted', ms), 'lumorel-export-2026-09-20T08-15-30.lmx');
    assert.equal(exportFileName('compressed', ms), 'lumorel-export-2026-09-20T08-15-30.json.gz');
    assert.equal(exportFileName('plain', ms), 'lumorel-export-2026-09-20T08-15-30.json');
  });
});

describe('the "LMEX1:" text', () => {
  const plain = '{\n  "version": 1,\n  "bank": {"苹果": "apple"}\n}';

  test('layout: prefix, 24-character salt, "." at 30, IV + cipher text + tag; readable with the standard primitives', async () => {
    const text = await encryptBundleText(plain, PASSWORD);
    assert.ok(text.startsWith('LMEX1:'));
    assert.equal(text[30], '.');
    assert.match(text, /^LMEX1:[A-Za-z0-9+/]{22}==\.[A-Za-z0-9+/]+={0,2}$/);
    const salt = Buffer.from(text.slice(6, 30), 'base64');
    const body = Buffer.from(text.slice(31), 'base64');
    assert.equal(salt.length, 16);
    const plainBytes = Buffer.from(plain, 'utf8');
    assert.equal(body.length, 12 + plainBytes.length + 16);

    // An independent reading: PBKDF2-HMAC-SHA-256, 200,000 rounds, AES-256-GCM, no AAD.
    const key = pbkdf2Sync(Buffer.from(PASSWORD, 'utf8'), salt, 200000, 32, 'sha256');
    const decipher = createDecipheriv('aes-256-gcm', key, body.subarray(0, 12));
    decipher.setAuthTag(body.subarray(body.length - 16));
    const out = Buffer.concat([decipher.update(body.subarray(12, body.length - 16)), decipher.final()]);
    assert.equal(out.toString('utf8'), plain);

    assert.equal(await decryptBundleText(text, PASSWORD), plain);
    assert.equal(await decryptBundleText(`  \n${text}\r\n `, PASSWORD), plain, 'white space around is ignored');
  });

  test('two exports of the same text and password differ in salt, IV and cipher text', async () => {
    const [a, b] = await Promise.all([encryptBundleText(plain, PASSWORD), encryptBundleText(plain, PASSWORD)]);
    assert.notEqual(a.slice(6, 30), b.slice(6, 30), 'salt');
    const bodyA = Buffer.from(a.slice(31), 'base64');
    const bodyB = Buffer.from(b.slice(31), 'base64');
    assert.notDeepEqual(bodyA.subarray(0, 12), bodyB.subarray(0, 12), 'IV');
    assert.notDeepEqual(bodyA.subarray(12), bodyB.subarray(12), 'cipher text');
    assert.equal(await decryptBundleText(b, PASSWORD), plain);
  });

  test('a wrong password, a cut or an altered text fails', async () => {
    const text = await encryptBundleText(plain, PASSWORD);
    const flip = (s, at) => s.slice(0, at) + (s[at] === 'A' ? 'B' : 'A') + s.slice(at + 1);
    const cases = [
      ['wrong password', text, PASSWORD.toUpperCase()],
      ['password with one character less', text, PASSWORD.slice(0, -1)],
      ['last character cut', text.slice(0, -1), PASSWORD],
      ['last 24 characters cut (tag gone)', text.slice(0, -24), PASSWORD],
      ['cut right after the "."', text.slice(0, 31), PASSWORD],
      ['cut inside the salt', text.slice(0, 20), PASSWORD],
      ['a cipher-text character changed', flip(text, 60), PASSWORD],
      ['an IV character changed', flip(text, 33), PASSWORD],
      ['a salt character changed', flip(text, 10), PASSWORD],
      ['a line break inside', text.slice(0, 50) + '\n' + text.slice(50), PASSWORD],
      ['older "LMEX:" tag', 'LMEX:' + text.slice(31), PASSWORD],
      ['salt part not Base64', 'LMEX1:@@@@' + text.slice(30), PASSWORD],
    ];
    for (const [name, input, password] of cases) {
      await assert.rejects(decryptBundleText(input, password), `${name} must fail`);
    }
  });
});

describe('compression', () => {
  test('gzip of the UTF-8 bytes that inflates back to the text', async () => {
    const text = '{"bank":{"苹果":"apple"}}'.repeat(200);
    const { bytes, gzipped } = await gzipIfAvailable(text);
    assert.equal(gzipped, true);
    assert.deepEqual([bytes[0], bytes[1]], [0x1f, 0x8b]);
    assert.ok(bytes.length < Buffer.byteLength(text));
    assert.equal(gunzipSync(bytes).toString('utf8'), text);
  });

  test('without compression streams the plain UTF-8 bytes', async (t) => {
    const saved = globalThis.CompressionStream;
    delete globalThis.CompressionStream;
    t.after(() => { globalThis.CompressionStream = saved; });
    const { bytes, gzipped } = await gzipIfAvailable('苹果');
    assert.equal(gzipped, false);
    assert.deepEqual([...bytes], [...Buffer.from('苹果', 'utf8')]);
  });
});

// A document stand-in that records the download links the export clicks.
function downloadRecorder() {
  const downloads = [];
  const doc = {
    body: { append() {} },
    createElement() {
      return { click() { downloads.push({ name: this.download, href: this.href }); }, remove() {} };
    },
  };
  return { doc, downloads };
}

const BROWSER = { isDesktopHost: () => false, saveExportFile: async () => { throw new Error('not called outside the host'); } };

describe('exportData', () => {
  test('the form and the file name follow the switch and the platform; the bytes read back', async () => {
    env = await bootStore({ [BANK_KEY]: JSON.stringify({ apple: storedRecord('apple') }) });
    const { doc, downloads } = downloadRecorder();
    const json = buildExportJson();

    const enc = await exportData({ encrypted: true, password: PASSWORD, doc, host: BROWSER });
    assert.deepEqual({ ...enc, name: undefined }, { form: 'encrypted', name: undefined, words: 1, path: null });
    assert.equal(enc.name, 'lumorel-export-2026-03-01T08-00-00.lmx');

    const zipped = await exportData({ encrypted: false, password: '', doc, host: BROWSER });
    assert.equal(zipped.form, 'compressed');
    assert.equal(zipped.name, 'lumorel-export-2026-03-01T08-00-00.json.gz');

    // On the switch but without a password nothing is encrypted (the row refuses first).
    const unprotected = await exportData({ encrypted: true, password: '', doc, host: BROWSER });
    assert.equal(unprotected.form, 'compressed');

    assert.deepEqual(downloads.map((d) => d.name), [enc.name, zipped.name, unprotected.name]);
    const fetched = await Promise.all(downloads.map((d) => fetch(d.href).then((r) => r.arrayBuffer())));
    assert.equal(await decryptBundleText(Buffer.from(fetched[0]).toString('utf8'), PASSWORD), json);
    assert.equal(gunzipSync(Buffer.from(fetched[1])).toString('utf8'), json);
  });

  test('inside the host the file is saved through it; a failed or missing answer fails the export, with no download', async () => {
    env = await bootStore({ [BANK_KEY]: JSON.stringify({ apple: storedRecord('apple'), pear: storedRecord('pear') }) });
    const saved = [];
    const hostAnswering = (answer) => ({
      isDesktopHost: () => true,
      saveExportFile: async (name, bytes) => { saved.push([name, bytes.length]); return answer(); },
    });
    const { doc, downloads } = downloadRecorder();

    const into = await exportData({ encrypted: false, doc, host: hostAnswering(() => '/data/lumorel/exports/x.json.gz') });
    assert.equal(into.path, '/data/lumorel/exports/x.json.gz');
    assert.equal(downloads.length, 0);
    assert.equal(saved[0][0], 'lumorel-export-2026-03-01T08-00-00.json.gz');

    await assert.rejects(exportData({ encrypted: false, doc, host: hostAnswering(() => null) }), { message: MSG_HOST_SAVE_FAILED });
    const lines = await captureConsole(async () => {
      await assert.rejects(exportData({ encrypted: false, doc, host: hostAnswering(() => { throw new Error('disk full'); }) }),
        { message: MSG_HOST_SAVE_FAILED });
    });
    assert.deepEqual(lines, ['[export] 导出写盘失败：']);
    assert.equal(downloads.length, 0);
  });

  test('inside the host an encrypted export is sealed by the host as its parts come, and opens with the password', async () => {
    env = await bootStore({ [BANK_KEY]: JSON.stringify({ apple: storedRecord('apple'), pear: storedRecord('pear') }) });
    const { doc, downloads } = downloadRecorder();
    const host = exportHost();
    const json = buildExportJson();
    const outcome = await exportData({ encrypted: true, password: PASSWORD, doc, host });
    assert.deepEqual(outcome, { form: 'encrypted', name: 'lumorel-export-2026-03-01T08-00-00.lmx', words: 2,
      path: '/d/exports/lumorel-export-2026-03-01T08-00-00.lmx' });
    const text = Buffer.from(host.files.get(outcome.name)).toString('utf8');
    assert.match(text, /^LMEX1:[A-Za-z0-9+/]{22}==\.[A-Za-z0-9+/]+={0,2}$/);
    assert.equal(await decryptBundleText(text, PASSWORD), json);
    assert.equal(downloads.length, 0);

    await assert.rejects(exportData({ encrypted: true, password: PASSWORD, doc, host: exportHost({ answer: () => null }) }),
      { message: MSG_HOST_SAVE_FAILED });
    assert.equal(downloads.length, 0);
  });

  test('a file the import could not read back is announced before it is written, and written only when confirmed', async () => {
    env = await bootStore({ [BANK_KEY]: JSON.stringify({ apple: storedRecord('apple'), pear: storedRecord('pear') }) });
    const host = exportHost();
    const { doc } = downloadRecorder();
    const asked = [];
    const run = (opts, answer) => exportData({
      doc, host, ...opts, confirmOversize: async (title, text) => { asked.push([title, text]); return answer; },
    });
    // Caps far below this small bank stand in for a bank too large for the real ones.
    const tiny = { fileBytes: 100, inflatedBytes: 1_000_000 };
    const refused = await run({ encrypted: true, password: PASSWORD, limits: tiny }, false);
    assert.equal(refused.cancelled, true);
    assert.equal(host.files.size, 0, 'nothing written');
    assert.equal(asked[0][0], OVERSIZE_TITLE);
    assert.match(asked[0][1], /超过导入可读取的 0MB.*关闭加密/);
    const written = await run({ encrypted: true, password: PASSWORD, limits: tiny }, true);
    assert.equal(written.cancelled, undefined);
    assert.deepEqual([...host.files.keys()], [written.name]);
    // Within the caps nothing is asked.
    asked.length = 0;
    const plain = await run({ encrypted: false }, false);
    assert.deepEqual(asked, []);
    assert.deepEqual([...host.files.keys()], [written.name, plain.name]);
  });

  test('the size warning: by the file size for every form, by the inflated size for gzip', () => {
    const MIB = 1024 * 1024;
    const limits = { fileBytes: 256 * MIB, inflatedBytes: 256 * MIB };
    const cases = [
      [{ form: 'encrypted', fileBytes: 256 * MIB }, null],
      [{ form: 'encrypted', fileBytes: 256 * MIB + 1 }, /约 257MB，超过导入可读取的 256MB.*关闭加密/],
      [{ form: 'plain', fileBytes: 300 * MIB, plainBytes: 300 * MIB }, /约 300MB，超过导入可读取的 256MB，写出后无法再用「导入数据」恢复。$/],
      [{ form: 'compressed', fileBytes: 30 * MIB, plainBytes: 256 * MIB }, null],
      [{ form: 'compressed', fileBytes: 30 * MIB, plainBytes: 256 * MIB + 1 }, /解压后约 257MB，超过导入可解压的 256MB/],
    ];
    for (const [size, expected] of cases) {
      const text = exportSizeWarning(size, limits);
      if (expected === null) assert.equal(text, null, JSON.stringify(size));
      else assert.match(text, expected, JSON.stringify(size));
    }
  });

  test('the toasts of a finished export', () => {
    assert.equal(exportDoneText({ form: 'encrypted', words: 3, path: '/d/exports/a.lmx' }),
      '已加密导出到数据文件夹：/d/exports/a.lmx\n可在「打开数据文件夹」中取走');
    assert.equal(exportDoneText({ form: 'plain', words: 3, path: '/d/exports/a.json' }),
      '已导出到数据文件夹：/d/exports/a.json\n可在「打开数据文件夹」中取走');
    assert.equal(exportDoneText({ form: 'encrypted', words: 0, path: null }), '已加密导出 lumorel-export-*.lmx（含 0 词，AES-GCM 保护）');
    assert.equal(exportDoneText({ form: 'compressed', words: 2, path: null }), '已导出 lumorel-export-*.json.gz（含 2 词）');
    assert.equal(exportDoneText({ form: 'plain', words: 2, path: null }), '已导出 lumorel-export-*.json（含 2 词）');
  });

  test('the bank counted is the live one', async () => {
    env = await bootStore();
    store.upsertWord('kiwi', { word: 'kiwi', familiarity: 0, wordLevel: 1 });
    const { doc } = downloadRecorder();
    assert.equal((await exportData({ encrypted: false, doc, host: BROWSER })).words, 1);
  });
});
