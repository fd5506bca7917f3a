// The page-side shell modules over a stand-in bridge global: the command names and
// argument shapes they send, the event subscription's life, and behaviour outside the host.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { invoke, isInHost, currentWindowLabel, NOT_IN_HOST_ERROR } from '../../src/shell/core.js';
import { listen, emit } from '../../src/shell/event.js';
import { getCurrentWindow } from '../../src/shell/window.js';
import { BaseDirectory } from '../../src/shell/path.js';
import * as fs from '../../src/shell/fs.js';

let calls;
let callbacks;
let answer;

function installBridge() {
  calls = [];
  callbacks = new Map();
  answer = () => null;
  let next = 1;
  globalThis.window = {
    __SHELL_IPC__: {
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        return answer(cmd, args);
      },
      transfer: async (cmd, args, body) => {
        calls.push([cmd, args, body === null ? null : Buffer.from(body.buffer, body.byteOffset, body.byteLength).toString('utf8')]);
        return answer(cmd, args);
      },
      transformCallback: (fn) => {
        callbacks.set(next, fn);
        return next++;
      },
      unregisterCallback: (id) => callbacks.delete(id),
      metadata: { currentWindow: { label: 'main' } },
    },
  };
}

beforeEach(installBridge);
afterEach(() => {
  delete globalThis.window;
});

test('outside the host nothing is called and calls fail with a text', async () => {
  delete globalThis.window;
  assert.equal(isInHost(), false);
  assert.equal(currentWindowLabel(), null);
  await assert.rejects(invoke('get-data-dir'), (e) => e === NOT_IN_HOST_ERROR);
  await assert.rejects(fs.exists('lumorel', { baseDir: BaseDirectory.AppData }), (e) => e === NOT_IN_HOST_ERROR);
  await assert.rejects(listen('flush-before-close', () => {}), Error);
});

test('the file calls send their command, path and only their own options', async () => {
  const AppData = BaseDirectory.AppData;
  assert.equal(AppData, 1);
  answer = (cmd) => (cmd === 'plugin:fs|read_file' ? { bytes: new TextEncoder().encode('x').buffer, fileSize: 1, stamp: 's' } : null);
  const piece = { offset: 0, length: fs.READ_PIECE_BYTES };
  await fs.readTextFile('lumorel/store.json', { baseDir: AppData, dir: 7 });
  await fs.readTextFile('lumorel/store.json', { baseDir: AppData, offset: 3, length: 9 });
  await fs.writeFile('lumorel/bytes', new Uint8Array([0x61]), { baseDir: AppData, append: true, more: true, dir: 7 });
  await fs.exists('lumorel/.key', { baseDir: AppData });
  await fs.mkdir('lumorel', { baseDir: AppData, recursive: true });
  await fs.remove('lumorel/store.json.user.3', { baseDir: AppData });
  await fs.rename('lumorel/store.json.tmp', 'lumorel/store.json', { oldPathBaseDir: AppData, newPathBaseDir: AppData });
  await fs.readDir('lumorel', { baseDir: AppData, recursive: true });
  await fs.readTextFile('/abs/path');
  assert.deepEqual(calls, [
    ['plugin:fs|read_file', { path: 'lumorel/store.json', options: { baseDir: 1, ...piece } }, null],
    ['plugin:fs|read_text_file', { path: 'lumorel/store.json', options: { baseDir: 1, offset: 3, length: 9 } }],
    ['plugin:fs|write_file', { path: 'lumorel/bytes', options: { baseDir: 1, append: true, more: true } }, 'a'],
    ['plugin:fs|exists', { path: 'lumorel/.key', options: { baseDir: 1 } }],
    ['plugin:fs|mkdir', { path: 'lumorel', options: { baseDir: 1, recursive: true } }],
    ['plugin:fs|remove', { path: 'lumorel/store.json.user.3', options: { baseDir: 1 } }],
    ['plugin:fs|rename', {
      oldPath: 'lumorel/store.json.tmp', newPath: 'lumorel/store.json', options: { oldPathBaseDir: 1, newPathBaseDir: 1 },
    }],
    ['plugin:fs|read_dir', { path: 'lumorel', options: { baseDir: 1 } }],
    ['plugin:fs|read_file', { path: '/abs/path', options: piece }, null],
  ]);
});

test('a write of anything but a text is refused before it reaches the host', async () => {
  await assert.rejects(fs.writeTextFile('lumorel/x', { a: 1 }, { baseDir: 1 }), /must be a text/);
  assert.deepEqual(calls, []);
});

test('the host\'s answers and error texts come back unchanged', async () => {
  answer = (cmd) => {
    if (cmd === 'plugin:fs|exists') return true;
    throw 'forbidden path: /etc/passwd';
  };
  assert.equal(await fs.exists('lumorel', { baseDir: 1 }), true);
  await assert.rejects(fs.readTextFile('/etc/passwd'), (e) => e === 'forbidden path: /etc/passwd');
  await assert.rejects(fs.writeTextFile('/etc/passwd', 'x'), (e) => e === 'forbidden path: /etc/passwd');
});

test('listen subscribes a callback, events reach it, and the returned function ends it', async () => {
  answer = (cmd) => (cmd === 'plugin:event|listen' ? 41 : null);
  const got = [];
  const stop = await listen('flush-before-close', (m) => got.push(m));
  assert.deepEqual(calls, [['plugin:event|listen', { event: 'flush-before-close', handler: 1 }]]);
  callbacks.get(1)({ event: 'flush-before-close', id: 41, payload: null });
  assert.deepEqual(got, [{ event: 'flush-before-close', id: 41, payload: null }]);
  await stop();
  assert.deepEqual(calls[1], ['plugin:event|unlisten', { event: 'flush-before-close', eventId: 41 }]);
  assert.equal(callbacks.has(1), false);
});

test('a refused subscription leaves no callback behind', async () => {
  answer = () => {
    throw 'Command plugin:event|listen not allowed by ACL';
  };
  await assert.rejects(listen('x', () => {}), (e) => e === 'Command plugin:event|listen not allowed by ACL');
  assert.equal(callbacks.size, 0);
});

test('emit and the current window\'s show', async () => {
  await emit('e', { n: 1 });
  await emit('f');
  const win = getCurrentWindow();
  assert.equal(win.label, 'main');
  await win.show();
  assert.deepEqual(calls, [
    ['plugin:event|emit', { event: 'e', payload: { n: 1 } }],
    ['plugin:event|emit', { event: 'f', payload: null }],
    ['plugin:window|show', { label: 'main' }],
  ]);
});
