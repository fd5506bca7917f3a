import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { useDictServer } from '../support/dict-hooks.mjs';
import { installDictLoader, isRememberedMiss, ENRICHMENT_MISS_TTL_MS } from '../../src/dict/enrich.js';

const dict = useDictServer({ words: {} });
let n = 0;
// A new word per case: the JSON cache and the miss memory live for the whole file.
const uniq = (base = 'word') => `${base}${++n}`;

/** A context with the fields the loader reads, and a recording cache writer. */
function makeContext({ dictApi = {}, open = false, Q = [], idx = 0, save = () => true } = {}) {
  const saves = [];
  const renders = [];
  const context = {
    dictApi,
    state: { Q, idx },
    el: { rv: { classList: { contains: (c) => c === 'is-open' && open } } },
    fns: { renderCard: () => renders.push(JSON.stringify(context.state.Q[context.state.idx] ?? null)) },
  };
  installDictLoader(context, {
    saveDictCache: (cache) => {
      saves.push(JSON.parse(JSON.stringify(cache)));
      return save(cache);
    },
  });
  return { context, saves, renders, load: (w) => context.fns.loadDict(w) };
}

const servicesAsked = () => dict.requests.map((r) => r.service);

const uapiAnswer = (word, extra = {}) => ({
  entry: {
    word,
    synonyms: [{ words: ['syn-u'] }],
    examples: [{ source: 'U example.', translation: '例句' }],
    word_forms: [{ name: '复数', value: `${word}s` }],
    ...extra,
  },
});
const ruseoAnswer = (word, extra = {}) => ({
  data: {
    word,
    uk_speech: `https://audio.test/uk/${word}.mp3`,
    synonyms: [{ Hwds: [{ word: 'syn-r' }] }],
    rel_words: [{ Hwds: [{ hwd: `${word}ness` }] }],
    phrases: [{ p_content: `${word} up`, p_cn: '短语' }],
    sentences: [{ s_content: 'R example.' }],
    ...extra,
  },
});

describe('loadDict sources', () => {
  test('a word already in the cache makes no request', async () => {
    const word = uniq();
    const entry = { examples: ['x'], syn: [], ant: [], forms: {} };
    const { context, saves, load } = makeContext({ dictApi: { [word]: entry } });
    await load(word);
    assert.equal(dict.requests.length, 0);
    assert.equal(context.dictApi[word], entry);
    assert.equal(saves.length, 0);
  });

  test('the server\'s extra is stored exactly as received and no service is asked', async () => {
    const word = uniq();
    const extra = { examples: ['S example'], syn: ['s'], ant: ['a'], forms: {}, custom: { kept: true } };
    dict.setAnswer('server', word, { found: true, extra });
    dict.setAnswer('uapi', word, uapiAnswer(word));
    const { context, saves, load } = makeContext();
    await load(word);
    assert.deepEqual(context.dictApi[word], extra);
    assert.deepEqual(servicesAsked(), ['server']);
    assert.equal(saves.length, 1);
    assert.deepEqual(saves[0][word], extra);
    assert.ok(dict.requests[0].url.endsWith(`word=${word}&online=true`));
  });

  test('UAPI without audio and ruseo with a British URL: UAPI\'s lists, ruseo\'s related words and audio', async () => {
    const word = uniq();
    dict.setAnswer('uapi', word, uapiAnswer(word));
    dict.setAnswer('ruseo', word, ruseoAnswer(word));
    const { context, load } = makeContext();
    await load(word);
    assert.deepEqual(context.dictApi[word], {
      examples: ['U example. / 例句'],
      syn: ['syn-u'],
      ant: [],
      forms: { plural: `${word}s` },
      audio: { uk: `https://audio.test/uk/${word}.mp3` },
      relWords: [`${word}ness`],
    });
    assert.deepEqual(servicesAsked(), ['server', 'uapi', 'ruseo']);
  });

  test('UAPI\'s own audio is kept over ruseo\'s', async () => {
    const word = uniq();
    dict.setAnswer('uapi', word, uapiAnswer(word, { phonetics: { us: { text: 'x', audio: '/a/us.mp3' } } }));
    dict.setAnswer('ruseo', word, ruseoAnswer(word));
    const { context, load } = makeContext();
    await load(word);
    assert.deepEqual(context.dictApi[word].audio, { us: `${dict.urls.uapi}/a/us.mp3` });
  });

  test('ruseo alone: its examples, synonyms, phrases, audio and related words, empty ant and forms', async () => {
    const word = uniq();
    dict.setAnswer('ruseo', word, ruseoAnswer(word));
    const { context, load } = makeContext();
    await load(word);
    assert.deepEqual(context.dictApi[word], {
      examples: ['R example.'],
      syn: ['syn-r'],
      ant: [],
      forms: {},
      audio: { uk: `https://audio.test/uk/${word}.mp3` },
      phrases: [{ p: `${word} up`, tr: '短语' }],
      relWords: [`${word}ness`],
    });
  });

  test('neither answers: the dictionaryapi lists, and the free dictionary is not asked', async () => {
    const word = uniq();
    dict.setAnswer('dictdev', word, [{ meanings: [{ definitions: [{ example: 'D1' }, { example: 'D2' }, { example: 'D3' }, { example: 'D4' }], antonyms: ['opp'] }], forms: [{ specification: 'pastTense', form: 'did' }] }]);
    dict.setAnswer('free', word, { entries: [{ senses: [{ examples: ['F1'] }] }] });
    const { context, saves, load } = makeContext();
    await load(word);
    assert.deepEqual(context.dictApi[word], { examples: ['D1', 'D2', 'D3'], syn: [], ant: ['opp'], forms: { past: 'did' } });
    assert.deepEqual(servicesAsked(), ['server', 'uapi', 'ruseo', 'dictdev']);
    assert.equal(saves.length, 1);
  });

  test('the free dictionary answers when the others do not', async () => {
    const word = uniq();
    dict.setMode('dictdev', word, { kind: 'status', status: 500 });
    dict.setAnswer('free', word, { entries: [{ senses: [{ examples: ['F1'], synonyms: ['fs'] }] }] });
    const { context, load } = makeContext();
    await load(word);
    assert.deepEqual(context.dictApi[word], { examples: ['F1'], syn: ['fs'], ant: [], forms: {} });
    assert.deepEqual(servicesAsked(), ['server', 'uapi', 'ruseo', 'dictdev', 'free']);
  });
});

describe('empty answers and misses', () => {
  test('nothing answers: no entry, no save, and no request again within 24 h', async (t) => {
    const word = uniq();
    const { context, saves, load } = makeContext();
    const start = Date.now();
    const clock = t.mock.method(Date, 'now', () => start);
    await load(word);
    assert.equal(Object.hasOwn(context.dictApi, word), false);
    assert.equal(saves.length, 0);
    assert.deepEqual(servicesAsked(), ['server', 'uapi', 'ruseo', 'dictdev', 'free']);
    assert.equal(isRememberedMiss(word), true);

    dict.reset();
    clock.mock.mockImplementation(() => start + ENRICHMENT_MISS_TTL_MS);
    await load(word);
    assert.equal(dict.requests.length, 0, 'exactly 24 h later the miss still holds');

    clock.mock.mockImplementation(() => start + ENRICHMENT_MISS_TTL_MS + 1);
    dict.setAnswer('free', word, { entries: [{ senses: [{ examples: ['late'] }] }] });
    await load(word);
    assert.equal(dict.count('server', word), 1, 'asked again after 24 h');
    assert.deepEqual(context.dictApi[word].examples, ['late']);
  });

  // The first source that answers decides, also when its answer holds nothing to show:
  // its entry is stored and the later sources are not asked.
  const EMPTY = { examples: [], syn: [], ant: [], forms: {} };
  const emptyAnswers = [
    // label, arrange, services asked, entry stored
    ['a server extra with empty lists', (w) => dict.setAnswer('server', w, { found: true, extra: { ...EMPTY } }), ['server'], EMPTY],
    ['a server extra that is an empty object', (w) => dict.setAnswer('server', w, { found: true, extra: {} }), ['server'], {}],
    ['UAPI with only the word', (w) => dict.setAnswer('uapi', w, { entry: { word: w } }), ['server', 'uapi', 'ruseo'], EMPTY],
    ['ruseo with an audio record without URLs', (w) => dict.setAnswer('ruseo', w, { data: { word: w, uk_speech: '' } }),
      ['server', 'uapi', 'ruseo'], { ...EMPTY, audio: {} }],
    ['the dictionaryapi service without lists', (w) => dict.setAnswer('dictdev', w, [{ word: w, meanings: [] }]),
      ['server', 'uapi', 'ruseo', 'dictdev'], EMPTY],
  ];
  for (const [label, arrange, asked, entry] of emptyAnswers) {
    test(`${label}: that empty entry is stored and no later source is asked`, async () => {
      const word = uniq();
      arrange(word);
      const { context, saves, load } = makeContext();
      await load(word);
      assert.deepEqual(context.dictApi[word], entry);
      assert.deepEqual(servicesAsked(), asked);
      assert.equal(saves.length, 1);
      assert.equal(isRememberedMiss(word), false);
      dict.reset();
      await load(word);
      assert.equal(dict.requests.length, 0, 'the stored entry is not fetched again');
    });
  }

  test('a server extra that is not a record is no entry: the services are asked, then a miss', async () => {
    const word = uniq();
    dict.setAnswer('server', word, { found: true, extra: 'text' });
    const { context, saves, load } = makeContext();
    await load(word);
    assert.equal(Object.hasOwn(context.dictApi, word), false);
    assert.equal(saves.length, 0);
    assert.deepEqual(servicesAsked(), ['server', 'uapi', 'ruseo', 'dictdev', 'free']);
    assert.equal(isRememberedMiss(word), true);
  });

  test('an empty UAPI entry with content from ruseo is stored', async () => {
    const word = uniq();
    dict.setAnswer('uapi', word, { entry: { word } });
    dict.setAnswer('ruseo', word, ruseoAnswer(word));
    const { context, load } = makeContext();
    await load(word);
    // UAPI answered, so its (empty) lists are the base; ruseo adds related words and audio.
    assert.deepEqual(context.dictApi[word], {
      examples: [], syn: [], ant: [], forms: {},
      audio: { uk: `https://audio.test/uk/${word}.mp3` },
      relWords: [`${word}ness`],
    });
  });
});

describe('card re-render', () => {
  const cases = [
    ['open on this word', true, (w) => [{ word: 'other' }, { word: w }], 1, 1],
    ['open on another word', true, () => [{ word: 'other' }, { word: 'x' }], 1, 0],
    ['closed', false, (w) => [{ word: w }, { word: w }], 1, 0],
    ['open past the end of the queue', true, (w) => [{ word: w }], 1, 0],
  ];
  for (const [label, open, queue, idx, expected] of cases) {
    test(label, async () => {
      const word = uniq();
      dict.setAnswer('ruseo', word, ruseoAnswer(word));
      const { renders, load } = makeContext({ open, Q: queue(word), idx });
      await load(word);
      assert.equal(renders.length, expected);
    });
  }

  test('a missing or failing renderCard does not fail the load', async () => {
    for (const renderCard of [undefined, () => { throw new Error('render'); }]) {
      const word = uniq();
      dict.setAnswer('ruseo', word, ruseoAnswer(word));
      const { context, load } = makeContext({ open: true, Q: [{ word }] });
      context.fns.renderCard = renderCard;
      await load(word);
      assert.ok(context.dictApi[word]);
    }
  });
});

describe('word keys and failures', () => {
  test('"constructor" is enriched like any word; "__proto__" is refused without a request', async () => {
    dict.setAnswer('ruseo', 'constructor', ruseoAnswer('constructor'));
    const { context, load } = makeContext();
    await load('constructor');
    assert.ok(Object.hasOwn(context.dictApi, 'constructor'));
    assert.deepEqual(context.dictApi.constructor.relWords, ['constructorness']);

    dict.reset();
    await load('__proto__');
    await load('__lookup');
    await load('');
    await load(undefined);
    assert.equal(dict.requests.length, 0);
    assert.equal(Object.getPrototypeOf(context.dictApi), Object.prototype);
  });

  test('a cache that cannot be saved keeps the entry in memory', async () => {
    for (const save of [() => false, () => { throw new Error('disk'); }]) {
      const word = uniq();
      dict.setAnswer('ruseo', word, ruseoAnswer(word));
      const { context, saves, load } = makeContext({ save });
      await load(word);
      assert.equal(saves.length, 1);
      assert.ok(context.dictApi[word]);
    }
  });

  test('failing services are passed over and loadDict still resolves', async () => {
    const word = uniq();
    dict.setMode('server', word, { kind: 'malformed' });
    dict.setMode('uapi', word, { kind: 'drop' });
    dict.setMode('ruseo', word, { kind: 'status', status: 502 });
    dict.setAnswer('dictdev', word, [{ meanings: [{ synonyms: ['ok'] }] }]);
    const { context, load } = makeContext();
    assert.equal(await load(word), undefined);
    assert.deepEqual(context.dictApi[word], { examples: [], syn: ['ok'], ant: [], forms: {} });
  });

  test('two overlapping loads share the service requests', async () => {
    const word = uniq();
    dict.setAnswer('ruseo', word, ruseoAnswer(word));
    dict.setMode('uapi', word, { kind: 'slow-headers', ms: 50 });
    const { context, saves, load } = makeContext();
    await Promise.all([load(word), load(word)]);
    assert.equal(dict.count('uapi', word), 1);
    assert.equal(dict.count('ruseo', word), 1);
    assert.equal(saves.length, 2);
    assert.ok(context.dictApi[word]);
  });
});

describe('with the real cache writer', () => {
  test('a new entry is saved with the whole cache under the user\'s dictcache key', async () => {
    const { freshBrowserStorage } = await import('../data/helpers.mjs');
    const { storage, restore } = await freshBrowserStorage();
    try {
      const word = uniq();
      dict.setAnswer('ruseo', word, ruseoAnswer(word));
      const context = { dictApi: { kept: { examples: ['k'], syn: [], ant: [], forms: {} } }, state: { Q: [], idx: 0 }, el: {}, fns: {} };
      installDictLoader(context);
      await context.fns.loadDict(word);
      const stored = Object.entries(storage.toObject()).find(([k]) => k.endsWith('dictcache_v1'));
      assert.equal(stored?.[0], 'lmrl_u_local_dictcache_v1');
      assert.deepEqual(Object.keys(JSON.parse(stored[1])).sort(), ['kept', word].sort());
    } finally {
      restore();
    }
  });
});
