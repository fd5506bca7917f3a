import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { useDictServer } from '../support/dict-hooks.mjs';
import {
  fetchWithTimeout,
  fetchJsonCached,
  normalizeUapiEntry,
  normalizeRuseoEntry,
  normalizeDictDevEntries,
  lookupUapi,
  lookupRuseo,
  lookupFreeDictExtras,
  JSON_CACHE_TTL_MS,
  SERVER_LOOKUP_TIMEOUT_MS,
} from '../../src/dict/online.js';

const dict = useDictServer();
let fresh = 0;
// A new word per case keeps the page-lifetime JSON cache of one case out of the next.
const uniq = (base = 'w') => `${base}${++fresh}`;

const UAPI_FULL = {
  word: 'apple',
  phonetics: { uk: { text: 'uk-ph', audio: '/audio/uk.mp3' }, us: { text: 'us-ph', audio: 'audio/us.mp3' } },
  definitions: [{ meaning: 'n. 苹果' }, { meaning: 'n. 苹果树' }, { meaning: 'adj. 苹果的' }, { meaning: '没有词性' }],
  english_definitions: [{ definition: 'a fruit' }, { definition: 'second' }],
  word_forms: [{ name: '复数', value: 'apples' }, { name: '比较级', value: '' }, { name: '复数', value: 'applez' }, { name: '别的', value: 'x' }],
  exam_tags: ['初中', '雅思', '未知', 'GRE'],
  synonyms: [{ words: ['pome', ''] }, { words: ['fruit'] }, { words: ['pome'] }],
  phrases: [{ phrase: 'apple pie', meaning: '苹果派' }, { phrase: 'big apple' }, { meaning: '无短语' }],
  examples: [{ source: 'An apple.', translation: '一个苹果。' }, { source: 'No translation.' }, { translation: '只有译文' }, {}],
};

describe('normalizeUapiEntry', () => {
  test('reads every field of a full entry', () => {
    const base = dict.urls.uapi;
    assert.deepEqual(normalizeUapiEntry(UAPI_FULL), {
      src: 'uapi',
      ph: 'us-ph',
      pos: 'n/adj',
      tr: '苹果；苹果树；苹果的；没有词性',
      en: 'a fruit',
      forms: { plural: 'applez' },
      exam: ['zk', 'ielts', 'gre'],
      syn: ['pome', 'fruit', 'pome'],
      phrases: [{ p: 'apple pie', tr: '苹果派' }, { p: 'big apple' }],
      examples: ['An apple. / 一个苹果。', 'No translation.', ' / 只有译文'],
      // An audio path without its leading "/" still names a file on the service's host.
      audio: { uk: `${base}/audio/uk.mp3`, us: `${base}/audio/us.mp3` },
    });
  });

  test('splits meanings at the first full stop followed by a space', () => {
    const cases = [
      ['n. 苹果', 'n', '苹果'],
      ['vt. 做；干', 'vt', '做；干'],
      ['苹果', '', '苹果'],
      ['n.苹果', '', 'n.苹果'],
      ['. 开头就是句点', '', '. 开头就是句点'],
      ['n. ', 'n', 'n. '],
      ['e.g. 例如. 另一句', 'e.g', '例如. 另一句'],
    ];
    for (const [meaning, pos, tr] of cases) {
      const out = normalizeUapiEntry({ definitions: [{ meaning }] });
      assert.equal(out.pos, pos, meaning);
      assert.equal(out.tr, tr, meaning);
    }
  });

  test('falls back to the British phonetic and leaves absent fields out', () => {
    const out = normalizeUapiEntry({ phonetics: { uk: { text: 'uk-only' }, us: { text: '' } } });
    assert.equal(out.ph, 'uk-only');
    assert.equal('en' in out, false);
    assert.deepEqual(out.audio, {});
  });

  test('an entry whose only field is the word gives empty text fields', () => {
    assert.deepEqual(normalizeUapiEntry({ word: 'x' }), {
      src: 'uapi', pos: '', tr: '', forms: {}, exam: [], syn: [], phrases: [], examples: [], audio: {},
    });
  });

  test('skips elements that are not records and fields of the wrong type', () => {
    const out = normalizeUapiEntry({
      word: 'x',
      phonetics: 'not an object',
      definitions: [null, 7, 'n. 字符串', { meaning: 5 }, { meaning: 'n. 好' }],
      english_definitions: [null, { definition: 'first record' }],
      word_forms: ['复数', null, { name: 'constructor', value: 'x' }, { name: '复数', value: 3 }, { name: '过去式', value: 'did' }],
      exam_tags: [null, 5, 'constructor', '__proto__', '托福'],
      synonyms: [null, { words: 'pome' }, { words: [null, 3, 'fruit'] }],
      phrases: 'nope',
      examples: [null, ['x'], { source: 'ok', translation: 9 }],
    });
    assert.deepEqual(out, {
      src: 'uapi',
      pos: 'n',
      tr: '；好',
      en: 'first record',
      forms: { past: 'did' },
      exam: ['toefl'],
      syn: ['fruit'],
      phrases: [],
      examples: ['ok'],
      audio: {},
    });
  });

  test('a missing or non-object entry gives the empty shape', () => {
    for (const entry of [null, undefined, 'x', 3, []]) {
      assert.deepEqual(normalizeUapiEntry(entry).syn, [], String(entry));
    }
  });
});

describe('normalizeRuseoEntry', () => {
  test('reads every field of a full record', () => {
    const out = normalizeRuseoEntry({
      word: 'apple',
      uk_phone: 'uk',
      us_phone: 'us',
      uk_speech: 'https://audio.test/uk.mp3',
      us_speech: '',
      translations: [{ pos: 'n', tran_cn: '苹果' }, { pos: 'n', tran_cn: '苹果树' }, { pos: 'v', tran_cn: '' }, { tran_cn: '无词性' }],
      synonyms: [{ Hwds: [{ word: 'pome' }, { word: '' }] }, { Hwds: [{ word: 'fruit' }] }],
      rel_words: [{ Hwds: [{ hwd: 'applesauce' }, { hwd: '' }] }],
      phrases: [{ p_content: 'apple of my eye', p_cn: '掌上明珠' }, { p_content: 'bare' }, { p_cn: '丢弃' }],
      sentences: [{ s_content: 'I ate one.', s_cn: '我吃了一个。' }, { s_content: 'Plain.' }, {}],
    });
    assert.deepEqual(out, {
      src: 'ruseo',
      ph: 'us',
      pos: 'n/v',
      tr: '苹果；苹果树；无词性',
      syn: ['pome', 'fruit'],
      phrases: [{ p: 'apple of my eye', tr: '掌上明珠' }, { p: 'bare' }],
      relWords: ['applesauce'],
      examples: ['I ate one. / 我吃了一个。', 'Plain.'],
      audio: { uk: 'https://audio.test/uk.mp3' },
    });
  });

  test('skips malformed elements and survives a non-object record', () => {
    const out = normalizeRuseoEntry({
      uk_phone: 'uk',
      us_phone: 5,
      translations: [null, 'n', { pos: 3, tran_cn: '好' }],
      synonyms: [null, { Hwds: 'x' }, { Hwds: [null, { word: 'ok' }] }],
      rel_words: 'x',
      phrases: [null, { p_content: ['x'] }],
      sentences: [7],
      uk_speech: { url: 'x' },
    });
    assert.deepEqual(out, {
      src: 'ruseo', ph: 'uk', pos: '', tr: '好', syn: ['ok'], phrases: [], relWords: [], examples: [], audio: {},
    });
    for (const data of [null, 'x', []]) assert.equal(normalizeRuseoEntry(data).src, 'ruseo');
  });
});

describe('normalizeDictDevEntries', () => {
  test('collects examples (first 3), synonyms and antonyms without duplicates, forms first wins', () => {
    const answer = [
      {
        meanings: [
          {
            definitions: [
              { example: 'one', synonyms: ['a', 'b'], antonyms: ['z'] },
              { example: 'two', synonyms: ['a'] },
              { example: '' },
            ],
            synonyms: ['c', 'b'],
            antonyms: ['y', 'z'],
          },
        ],
        forms: [
          { form: 'bigger', specification: 'comparitive' },
          { form: 'biggerer', specification: 'comparative' },
          { form: '', specification: 'superlative' },
          { form: 'biggest', specification: 'superlative' },
          { form: 'x', specification: 'unknown' },
          { form: 'x', specification: 'constructor' },
        ],
      },
      { meanings: [{ definitions: [{ example: 'three' }, { example: 'one' }, { example: 'four' }] }] },
    ];
    assert.deepEqual(normalizeDictDevEntries(answer), {
      examples: ['one', 'two', 'three'],
      syn: ['a', 'b', 'c'],
      ant: ['z', 'y'],
      forms: { er: 'bigger', est: 'biggest' },
    });
  });

  test('a non-array or malformed answer gives empty lists', () => {
    const empty = { examples: [], syn: [], ant: [], forms: {} };
    for (const answer of [null, {}, 'x', 3, [null, 'x', { meanings: 'x', forms: [null, 5] }, { meanings: [null, { definitions: [null, 4] }] }]]) {
      assert.deepEqual(normalizeDictDevEntries(answer), empty, JSON.stringify(answer));
    }
  });
});

describe('service lookups', () => {
  test('lookupUapi gives null unless the entry carries something', async () => {
    const cases = [
      [{ entry: {} }, false],
      [{ entry: { definitions: [], phonetics: null } }, false],
      [{ entry: null }, false],
      [{}, false],
      [['entry'], false],
      [{ entry: { word: 'x' } }, true],
      [{ entry: { phonetics: { us: {} } } }, true],
      [{ entry: { examples: [{ source: 's' }] } }, true],
      [{ entry: { exam_tags: ['CET6'] } }, true],
    ];
    for (const [answer, answers] of cases) {
      const word = uniq('u');
      dict.setAnswer('uapi', word, answer);
      const out = await lookupUapi(word);
      assert.equal(out !== null, answers, JSON.stringify(answer));
      if (out) assert.equal(out.src, 'uapi');
    }
  });

  test('lookupRuseo gives null unless the data record carries something', async () => {
    const cases = [
      [{ data: {} }, false],
      [{ data: { translations: [] } }, false],
      [{ data: 'x' }, false],
      [{ data: { us_phone: 'x' } }, true],
      [{ data: { sentences: [{ s_content: 's' }] } }, true],
    ];
    for (const [answer, answers] of cases) {
      const word = uniq('r');
      dict.setAnswer('ruseo', word, answer);
      assert.equal((await lookupRuseo(word)) !== null, answers, JSON.stringify(answer));
    }
  });

  test('a lookup asks the service path with the URL-encoded word', async () => {
    await lookupUapi('ice cream&x=1');
    await lookupRuseo('ice cream&x=1');
    const urls = dict.requests.map((r) => r.url);
    assert.deepEqual(urls, [
      '/uapi/api/v1/dictionary/lookup?word=ice%20cream%26x%3D1',
      '/ruseo/api/englishwords?word=ice%20cream%26x%3D1',
    ]);
    assert.deepEqual(dict.requests.map((r) => r.word), ['ice cream&x=1', 'ice cream&x=1']);
  });

  test('lookups give null on errors and malformed bodies', async () => {
    for (const mode of [{ kind: 'status', status: 500 }, { kind: 'malformed' }, { kind: 'drop' }]) {
      const word = uniq('e');
      dict.setAnswer('uapi', word, { entry: { word } });
      dict.setAnswer('ruseo', word, { data: { word } });
      dict.setMode('uapi', word, mode);
      dict.setMode('ruseo', word, mode);
      assert.equal(await lookupUapi(word), null, mode.kind);
      assert.equal(await lookupRuseo(word), null, mode.kind);
    }
  });

  test('lookupFreeDictExtras collects senses and the entry lists, null when empty', async () => {
    const full = uniq('f');
    dict.setAnswer('free', full, {
      entries: [
        { senses: [{ examples: ['e1', 'e2'], synonyms: ['s1'], antonyms: [] }, { examples: ['e3', 'e1', 'e4'] }], synonyms: ['s2', 's1'], antonyms: ['a1'] },
        null,
        { senses: 'x' },
      ],
    });
    assert.deepEqual(await lookupFreeDictExtras(full), {
      examples: ['e1', 'e2', 'e3'], syn: ['s1', 's2'], ant: ['a1'], forms: {},
    });

    const empty = uniq('f');
    dict.setAnswer('free', empty, { entries: [{ senses: [{ definition: 'only a definition' }] }] });
    assert.equal(await lookupFreeDictExtras(empty), null);

    const malformed = uniq('f');
    dict.setAnswer('free', malformed, { entries: 'x' });
    assert.equal(await lookupFreeDictExtras(malformed), null);

    assert.equal(await lookupFreeDictExtras(uniq('missing')), null, '404');
  });
});

describe('fetchJsonCached', () => {
  const url = (word) => `${dict.urls.dictdev}/api/v2/entries/en/${word}`;

  test('two concurrent calls make one request and give the same result', async () => {
    const word = uniq('c');
    dict.setAnswer('dictdev', word, [{ word }]);
    dict.setMode('dictdev', word, { kind: 'slow-headers', ms: 50 });
    const [a, b] = await Promise.all([fetchJsonCached(url(word)), fetchJsonCached(url(word))]);
    assert.deepEqual(a, [{ word }]);
    assert.equal(a, b);
    assert.equal(dict.count('dictdev', word), 1);
  });

  test('a successful answer is reused; failures are asked again', async () => {
    const good = uniq('c');
    dict.setAnswer('dictdev', good, [1]);
    await fetchJsonCached(url(good));
    await fetchJsonCached(url(good));
    assert.equal(dict.count('dictdev', good), 1);

    const failures = [
      ['404', null],
      ['500', { kind: 'status', status: 500 }],
      ['not JSON', { kind: 'malformed' }],
      ['dropped', { kind: 'drop' }],
    ];
    for (const [label, mode] of failures) {
      const word = uniq('c');
      if (mode) {
        dict.setAnswer('dictdev', word, [1]);
        dict.setMode('dictdev', word, mode);
      }
      assert.equal(await fetchJsonCached(url(word)), null, label);
      assert.equal(await fetchJsonCached(url(word)), null, label);
      assert.equal(dict.count('dictdev', word), 2, label);
    }
  });

  test('an answer older than 24 h is asked again', async (t) => {
    const word = uniq('c');
    dict.setAnswer('dictdev', word, ['old']);
    const start = Date.now();
    const clock = t.mock.method(Date, 'now', () => start);
    await fetchJsonCached(url(word));
    clock.mock.mockImplementation(() => start + JSON_CACHE_TTL_MS - 1);
    await fetchJsonCached(url(word));
    assert.equal(dict.count('dictdev', word), 1);
    clock.mock.mockImplementation(() => start + JSON_CACHE_TTL_MS);
    dict.setAnswer('dictdev', word, ['new']);
    assert.deepEqual(await fetchJsonCached(url(word)), ['new']);
    assert.equal(dict.count('dictdev', word), 2);
  });

  test('the abort covers slow headers and a stalled body, and neither is cached', { timeout: 10_000 }, async () => {
    for (const mode of [{ kind: 'slow-headers', ms: 2000 }, { kind: 'stall-body' }]) {
      const word = uniq('s');
      dict.setAnswer('dictdev', word, [{ word, padding: 'x'.repeat(200) }]);
      dict.setMode('dictdev', word, mode);
      const began = Date.now();
      assert.equal(await fetchJsonCached(url(word), 150), null, mode.kind);
      assert.ok(Date.now() - began < 1500, `${mode.kind} ended by the abort`);
      dict.setMode('dictdev', word, { kind: 'ok' });
      // Asked again with the usual time limit: a loaded machine may take more than the
      // short one to answer, and what is checked here is only that nothing was cached.
      assert.deepEqual((await fetchJsonCached(url(word)))?.[0]?.word, word, `${mode.kind} was not cached`);
    }
  });
});

describe('fetchWithTimeout', () => {
  test('gives the response whatever its status, with its body readable', async () => {
    const res = await fetchWithTimeout(`${dict.urls.free}/api/v1/entries/en/${uniq('nf')}`);
    assert.equal(res.status, 404);
    assert.equal(typeof (await res.json()).title, 'string');
  });

  test('gives null on a dropped connection, an unreachable host and a stalled body', { timeout: 10_000 }, async () => {
    const word = uniq('d');
    dict.setAnswer('free', word, { entries: [] });
    dict.setMode('free', word, { kind: 'stall-body' });
    assert.equal(await fetchWithTimeout(`${dict.urls.free}/api/v1/entries/en/${word}`, 150), null);
    dict.setMode('free', word, { kind: 'drop' });
    assert.equal(await fetchWithTimeout(`${dict.urls.free}/api/v1/entries/en/${word}`), null);
    assert.equal(await fetchWithTimeout('http://127.0.0.1:1/none'), null);
    assert.equal(await fetchWithTimeout('not a url'), null);
  });
});

// The failure breaker lives for the page's life, so each case takes a fresh module.
let instance = 0;
const freshOnline = () => import(`../../src/dict/online.js?breaker=${++instance}`);

describe('serverDictLookup', () => {
  test('asks the lookup path with the word and the online flag', async () => {
    const { serverDictLookup } = await freshOnline();
    dict.setAnswer('server', 'ice cream', { found: true, info: { tr: '冰淇淋' } });
    assert.deepEqual(await serverDictLookup('ice cream', true), { found: true, info: { tr: '冰淇淋' } });
    await serverDictLookup('a&b', false);
    assert.deepEqual(dict.requests.map((r) => r.url), [
      '/api/v1/dictionary/lookup?word=ice%20cream&online=true',
      '/api/v1/dictionary/lookup?word=a%26b&online=false',
    ]);
  });

  test('two failures in a row stop all later lookups without a request', async () => {
    const failures = [
      ['status 500', { kind: 'status', status: 500 }, null],
      ['found missing', null, { info: { tr: 'x' } }],
      ['found not a boolean', null, { found: 'yes' }],
      ['not an object', null, [true]],
      ['not JSON', { kind: 'malformed' }, null],
      ['dropped', { kind: 'drop' }, null],
    ];
    for (const [label, mode, answer] of failures) {
      dict.reset();
      const { serverDictLookup } = await freshOnline();
      const word = uniq('b');
      if (answer) dict.setAnswer('server', word, answer);
      if (mode) dict.setMode('server', word, mode);
      assert.equal(await serverDictLookup(word), null, label);
      assert.equal(await serverDictLookup(word), null, label);
      dict.setMode('server', word, { kind: 'ok' });
      dict.setAnswer('server', word, { found: true });
      assert.equal(await serverDictLookup(word), null, `${label}: breaker open`);
      assert.equal(dict.count('server'), 2, label);
    }
  });

  test('an answer resets the count; {found: true} alone is an answer', async () => {
    const { serverDictLookup } = await freshOnline();
    const bad = uniq('bad');
    dict.setMode('server', bad, { kind: 'status', status: 503 });
    const ok = uniq('ok');
    dict.setAnswer('server', ok, { found: true });
    assert.equal(await serverDictLookup(bad), null);
    assert.deepEqual(await serverDictLookup(ok), { found: true });
    assert.equal(await serverDictLookup(bad), null);
    assert.deepEqual(await serverDictLookup(ok), { found: true });
    assert.equal(dict.count('server'), 4);
  });

  test('concurrent failures each count', async () => {
    const { serverDictLookup } = await freshOnline();
    const bad = uniq('bad');
    dict.setMode('server', bad, { kind: 'status', status: 500 });
    await Promise.all([serverDictLookup(bad), serverDictLookup(bad)]);
    assert.equal(await serverDictLookup('apple'), null);
    assert.equal(dict.count('server'), 2);
  });

  describe('with a server that never answers', () => {
    let realFetch;
    beforeEach(() => {
      realFetch = globalThis.fetch;
      // A request that settles only when it is aborted.
      globalThis.fetch = (url, { signal }) => new Promise((_, reject) => {
        signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      });
      mock.timers.enable({ apis: ['setTimeout'] });
    });
    afterEach(() => {
      mock.timers.reset();
      globalThis.fetch = realFetch;
    });

    test('the lookup is aborted after 4,000 ms and counts as a failure', async () => {
      const { serverDictLookup } = await freshOnline();
      let settled = false;
      const first = serverDictLookup('slow').then((v) => { settled = true; return v; });
      mock.timers.tick(SERVER_LOOKUP_TIMEOUT_MS - 1);
      await new Promise((r) => setImmediate(r));
      assert.equal(settled, false);
      mock.timers.tick(1);
      assert.equal(await first, null);
      const second = serverDictLookup('slow');
      mock.timers.tick(SERVER_LOOKUP_TIMEOUT_MS);
      assert.equal(await second, null);
      let asked = false;
      globalThis.fetch = () => { asked = true; return Promise.reject(new Error('unexpected')); };
      assert.equal(await serverDictLookup('slow'), null);
      assert.equal(asked, false);
    });
  });
});
