// The dictionary stand-in (dict-server.mjs) for every test of a file or describe block:
// started before its first test with the page's globals pointed at it, its request log
// cleared before each test, closed after the last.
//
//   import { useDictServer } from '../support/dict-hooks.mjs';
//   const dict = useDictServer({ words: {} });   // at file or describe level
//   test('...', () => { dict.setAnswer('uapi', 'w', { ... }); ... dict.count('uapi'); });
//
// The returned object is filled in by the `before` hook: use it inside tests and hooks.
import { before, after, beforeEach } from 'node:test';
import { startDictServer } from './dict-server.mjs';

export function useDictServer(options) {
  const dict = {};
  before(async () => {
    Object.assign(dict, await startDictServer(options));
    globalThis.__LUMOREL_DICT_URLS = dict.urls;
    globalThis.__LUMOREL_SERVER_URL = dict.serverUrl;
  });
  after(async () => dict.close?.());
  beforeEach(() => dict.reset());
  return dict;
}
