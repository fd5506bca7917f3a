import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';

// Each case loads its own copy of the module: the base address is read once per page.
let n = 0;
async function freshConfig(preset) {
  if (preset === undefined) delete globalThis.__LUMOREL_SERVER_URL;
  else globalThis.__LUMOREL_SERVER_URL = preset;
  return import(`../../src/data/server-config.js?case=${n++}`);
}

describe('getServerBaseUrl', () => {
  afterEach(() => { delete globalThis.__LUMOREL_SERVER_URL; });

  const cases = [
    ['a preset address is used untrimmed', ' https://sync.example.test ', ' https://sync.example.test '],
    ['missing gives the loopback development server', undefined, 'http://127.0.0.1:8787'],
    ['blank gives the development server', '   ', 'http://127.0.0.1:8787'],
    ['empty gives the development server', '', 'http://127.0.0.1:8787'],
    ['a non-text value gives the development server', 42, 'http://127.0.0.1:8787'],
  ];
  for (const [name, preset, want] of cases) {
    test(name, async () => {
      const m = await freshConfig(preset);
      assert.equal(m.getServerBaseUrl(), want);
    });
  }

  test('the address is fixed at the first call', async () => {
    const m = await freshConfig('https://first.example.test');
    assert.equal(m.getServerBaseUrl(), 'https://first.example.test');
    globalThis.__LUMOREL_SERVER_URL = 'https://second.example.test';
    assert.equal(m.getServerBaseUrl(), 'https://first.example.test');
  });
});

describe('apiUrl', () => {
  afterEach(() => { delete globalThis.__LUMOREL_SERVER_URL; });

  const cases = [
    ['https://s.example.test', 'api/ok', 'https://s.example.test/api/ok'],
    ['https://s.example.test', '/api/ok', 'https://s.example.test/api/ok'],
    ['https://s.example.test///', '/api/v1/me', 'https://s.example.test/api/v1/me'],
    ['https://s.example.test/', 'api/v1/me', 'https://s.example.test/api/v1/me'],
    ['https://s.example.test', 'https://other.example.test/x', 'https://other.example.test/x'],
    ['https://s.example.test', 'HTTP://Other.example.test/x', 'HTTP://Other.example.test/x'],
    ['https://s.example.test', 'ftp://x/y', 'https://s.example.test/ftp://x/y'],
  ];
  for (const [base, path, want] of cases) {
    test(`${base} + ${path}`, async () => {
      const m = await freshConfig(base);
      assert.equal(m.apiUrl(path), want);
    });
  }
});
