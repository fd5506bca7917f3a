import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  EXAM_LABELS, GRADE_NAMES, FORM_LABELS, FORM_GROUPS, POS_CODES, VERB_CLASS_LABELS, COUNT_LABELS,
  POLYSEMY_SENSES, normalizePos, applyVerbClass, formatPos, formatCount, examLabel, chipTexts,
  formRows, audioUrlFor, isPlayableAudioUrl, speakWord, playAudio, withBreakHyphens,
} from '../../src/learn/card.js';

test('normalizePos cuts labels, lower-cases and abbreviates codes', () => {
  const cases = [
    ['n/v', 'n/v'],
    ['a:article/n', 'art/n'],
    ['j', 'adj'],
    ['r/j', 'adv/adj'],
    ['i', 'prep'], ['p', 'pron'], ['c', 'conj'], ['m', 'num'], ['d', 'det'], ['t', 'to'], ['u', 'unc'],
    [' N / V ', 'n/v'],
    ['n//v/', 'n/v'],
    ['phr.', 'phr.'],
    ['adj&adv', 'adj&adv'],
    ['Interj', 'interj'],
    ['vt/vi', 'vt/vi'],
    ['', ''],
    [undefined, ''],
    [null, ''],
    [42, ''],
    ['constructor', 'constructor'],
    ['__proto__', '__proto__'],
  ];
  for (const [input, expected] of cases) assert.equal(normalizePos(input), expected, `normalizePos(${JSON.stringify(input)})`);
});

test('applyVerbClass puts the verb class in place of the first v', () => {
  const cases = [
    ['n/v', 'vt', 'n/vt'],
    ['v', 'vtvi', 'vt/vi'],
    ['', 'link', 'linkv'],
    [undefined, 'modal', 'modal'],
    ['adj', 'vt', 'adj'],
    ['v/n/v', 'vi', 'vi/n/v'],
    ['n/v', 'aux', 'n/aux'],
    ['n/v', undefined, 'n/v'],
    ['n/v', 'transitive', 'n/v'],
    ['n/v', 'constructor', 'n/v'],
    [undefined, undefined, ''],
    ['n/ v', 'vt', 'n/ v'],
  ];
  for (const [pos, vclass, expected] of cases) {
    assert.equal(applyVerbClass(pos, vclass), expected, `applyVerbClass(${JSON.stringify(pos)}, ${JSON.stringify(vclass)})`);
  }
});

test('formatPos normalises after the verb class is applied', () => {
  const cases = [
    ['n/v', 'vt', 'n/vt'],
    ['j/v', 'vtvi', 'adj/vt/vi'],
    ['n/adj/v', 'vtvi', 'n/adj/vt/vi'],
    ['', 'link', 'linkv'],
    ['r', undefined, 'adv'],
    ['n/v', 'modal', 'n/modal'],
  ];
  for (const [pos, vclass, expected] of cases) assert.equal(formatPos(pos, vclass), expected);
});

test('formatCount labels only uncountable words', () => {
  for (const [count, expected] of [['U', '[U]'], ['C', ''], ['CU', ''], ['', ''], [undefined, ''], ['u', ''], ['constructor', '']]) {
    assert.equal(formatCount(count), expected, `formatCount(${JSON.stringify(count)})`);
  }
});

test('display tables hold the labels and no inherited names', () => {
  assert.deepEqual({ ...EXAM_LABELS }, {
    ielts: '雅思', toefl: '托福', cet4: '四级', cet6: '六级', gre: 'GRE', ky: '考研', zk: '中考', gk: '高考',
  });
  assert.deepEqual({ ...GRADE_NAMES }, { 小学: '小学', 初中: '初中', 高中: '高中' });
  assert.deepEqual(FORM_GROUPS, [['plural', 'third'], ['ing'], ['past', 'done'], ['er', 'est']]);
  assert.deepEqual(FORM_GROUPS.flat().map((k) => FORM_LABELS[k]), ['复数', '三单', '现在分词', '过去式', '过去分词', '比较级', '最高级']);
  assert.equal(VERB_CLASS_LABELS.vtvi, 'vt/vi');
  assert.equal(VERB_CLASS_LABELS.link, 'linkv');
  assert.equal(COUNT_LABELS.U, '[U]');
  assert.equal(POS_CODES.a, 'art');
  for (const tbl of [EXAM_LABELS, GRADE_NAMES, FORM_LABELS, POS_CODES, VERB_CLASS_LABELS, COUNT_LABELS, POLYSEMY_SENSES]) {
    assert.equal(tbl.constructor, undefined);
    assert.equal(Object.hasOwn(tbl, 'toString'), false);
    assert.ok(Object.isFrozen(tbl));
  }
});

test('POLYSEMY_SENSES gives the three built-in words', () => {
  assert.deepEqual(Object.keys(POLYSEMY_SENSES), ['recommend', 'present', 'address']);
  assert.deepEqual(POLYSEMY_SENSES.present.map((s) => [s.pos, s.ph, s.tr]), [
    ['n', '/ˈprezənt/', '礼物；现在'],
    ['adj', '/ˈprezənt/', '现在的；出席的'],
    ['v', '/prɪˈzent/', '呈现；颁发；提出'],
  ]);
  assert.deepEqual(POLYSEMY_SENSES.recommend.map((s) => [s.pos, s.tr]), [['v', '推荐；建议'], ['n', '推荐信；推荐']]);
  assert.deepEqual(POLYSEMY_SENSES.address.map((s) => [s.pos, s.tr]), [['n', '地址；演讲'], ['v', '致辞；处理；称呼']]);
  assert.equal(POLYSEMY_SENSES.recommend[0].ph, undefined);
});

test('examLabel shows unknown keys upper-cased', () => {
  assert.equal(examLabel('zk'), '中考');
  assert.equal(examLabel('sat'), 'SAT');
  assert.equal(examLabel('constructor'), 'CONSTRUCTOR');
});

test('chipTexts: grade, exam keys or else the tier list, then the phrase mark', () => {
  const cases = [
    [{ grade: '初中', exam: 'zk cet4' }, ['初中', '中考', '四级']],
    [{ exam: '', tier: ['gre'] }, ['GRE']],
    [{ tier: ['zk', 'sat'] }, ['中考', 'SAT']],
    [{ exam: 'zk', tier: ['gre'] }, ['中考']],
    [{ exam: 'zk  gk ' }, ['中考', '高考']],
    [{ exam: ['ky', 'toefl'] }, ['考研', '托福']],
    [{ grade: '高中', phrase: true }, ['高中', '短语词']],
    [{ phrase: 'yes' }, []],
    [{ tier: 'zk gk' }, []],
    [{ tier: [1, null, 'gk', { k: 'zk' }] }, ['高考']],
    [{ grade: 7 }, ['7']],
    [{}, []],
  ];
  for (const [record, expected] of cases) assert.deepEqual(chipTexts(record), expected, JSON.stringify(record));
});

test('formRows picks the record forms first, drops exchange codes and empty rows', () => {
  const cases = [
    [{ plural: 'sets', third: 'sets', past: 'set', done: 'set', ing: 'setting' }, undefined,
      [[['plural', 'sets'], ['third', 'sets']], [['ing', 'setting']], [['past', 'set'], ['done', 'set']]]],
    [{}, { er: 'bigger', est: 'biggest' }, [[['er', 'bigger'], ['est', 'biggest']]]],
    [{ plural: '' }, { plural: 'apples' }, [[['plural', 'apples']]]],
    [{ plural: 'apples' }, { plural: 'pears', ing: 'x' }, [[['plural', 'apples']]]],
    [{ past: 'p:went/d:gone' }, { done: 'done:gone' }, []],
    [{ past: 'went', done: 'd:gone' }, undefined, [[['past', 'went']]]],
    [{ lemma: 'go' }, { plural: 'goes' }, []],
    [null, null, []],
    ['plural', ['x'], []],
    [{ plural: 3 }, { plural: 'threes' }, [[['plural', 'threes']]]],
  ];
  for (const [recordForms, entryForms, expected] of cases) {
    assert.deepEqual(formRows(recordForms, entryForms), expected, JSON.stringify([recordForms, entryForms]));
  }
});

test('audioUrlFor prefers the American recording and reads own entries only', () => {
  const dictApi = {
    hello: { audio: { uk: 'https://a/uk.mp3', us: 'https://a/us.mp3' } },
    bye: { audio: { uk: 'https://a/bye-uk.mp3' } },
    none: { audio: {} },
    odd: { audio: 'https://a/x.mp3' },
  };
  assert.equal(audioUrlFor(dictApi, 'hello'), 'https://a/us.mp3');
  assert.equal(audioUrlFor(dictApi, 'bye'), 'https://a/bye-uk.mp3');
  assert.equal(audioUrlFor(dictApi, 'none'), null);
  assert.equal(audioUrlFor(dictApi, 'odd'), null);
  assert.equal(audioUrlFor(dictApi, 'missing'), null);
  assert.equal(audioUrlFor(dictApi, 'constructor'), null);
  assert.equal(audioUrlFor(null, 'hello'), null);
});

test('only http: and https: audio addresses are played; any other counts as no audio', async () => {
  const refused = [
    'javascript:alert(1)', 'JavaScript:alert(1)', ' javascript:alert(1)', 'data:audio/mpeg;base64,AAAA',
    'blob:http://127.0.0.1/x', 'file:///etc/passwd', 'ftp://a/x.mp3', 'ws://a/x', 'lumorel://app/x.mp3',
    '/audio/x.mp3', '//cdn/x.mp3', 'x.mp3', '',
  ];
  for (const url of refused) {
    assert.equal(isPlayableAudioUrl(url), false, url);
    assert.equal(audioUrlFor({ w: { audio: { us: url } } }, 'w'), null, url);
  }
  for (const url of ['https://a/x.mp3', 'http://127.0.0.1:8080/x.mp3', 'HTTPS://A/X.MP3']) {
    assert.equal(isPlayableAudioUrl(url), true, url);
  }
  // A bad American address gives way to a good British one.
  assert.equal(audioUrlFor({ w: { audio: { us: 'javascript:void 0', uk: 'https://a/uk.mp3' } } }, 'w'), 'https://a/uk.mp3');

  await withAudioStub(async (played) => {
    const toasts = [];
    const ctx = {
      dictApi: { w: { audio: { us: 'data:audio/wav;base64,UklGRg==' } } },
      fns: { loadDict: async () => {} },
      toast: (msg) => toasts.push(msg),
    };
    await speakWord('w', ctx);
    playAudio('javascript:alert(1)');
    assert.deepEqual(played, []);
    assert.deepEqual(toasts, ['暂无发音']);
  });
});

function withAudioStub(fn) {
  const played = [];
  const saved = globalThis.Audio;
  globalThis.Audio = class {
    constructor(url) { this.url = url; }
    addEventListener() {}
    play() { played.push(this.url); return Promise.reject(new Error('autoplay refused')); }
  };
  return Promise.resolve(fn(played)).finally(() => { globalThis.Audio = saved; });
}

test('speakWord plays a known URL, loads a missing one, and tells when there is none', async () => {
  await withAudioStub(async (played) => {
    const toasts = [];
    const loads = [];
    const ctx = {
      dictApi: { cat: { audio: { us: 'https://a/cat.mp3' } } },
      fns: {
        async loadDict(word) {
          loads.push(word);
          if (word === 'dog') ctx.dictApi.dog = { audio: { uk: 'https://a/dog.mp3' } };
        },
      },
      toast: (msg) => toasts.push(msg),
    };
    await speakWord('cat', ctx);
    await speakWord('dog', ctx);
    await speakWord('emu', ctx);
    assert.deepEqual(played, ['https://a/cat.mp3', 'https://a/dog.mp3']);
    assert.deepEqual(loads, ['dog', 'emu']);
    assert.deepEqual(toasts, ['暂无发音']);
  });
});

test('speakWord without a loader or with a failing one still answers with the toast', async () => {
  await withAudioStub(async (played) => {
    const toasts = [];
    await speakWord('emu', { dictApi: {}, fns: {}, toast: (m) => toasts.push(m) });
    await speakWord('emu', { dictApi: {}, fns: { loadDict: async () => { throw new Error('x'); } }, toast: (m) => toasts.push(m) });
    assert.deepEqual(toasts, ['暂无发音', '暂无发音']);
    assert.deepEqual(played, []);
  });
});

test('playAudio ignores a platform without audio and refused playback', async () => {
  const saved = globalThis.Audio;
  try {
    delete globalThis.Audio;
    assert.doesNotThrow(() => playAudio('https://a/x.mp3'));
    globalThis.Audio = class { constructor() { throw new Error('bad url'); } };
    assert.doesNotThrow(() => playAudio('::'));
  } finally {
    globalThis.Audio = saved;
  }
  await withAudioStub((played) => {
    playAudio('https://a/y.mp3');
    assert.deepEqual(played, ['https://a/y.mp3']);
  });
});

test('withBreakHyphens marks the breaks inside words, two letters kept at each end', () => {
  const mark = (t) => withBreakHyphens(t).replaceAll('\u00AD', '-');
  const cases = [
    ['cat', 'cat'],
    ['abcd', 'ab-cd'],
    ['abcde', 'ab-c-de'],
    ['get off', 'get off'],
    ['ice-cream', 'ice-cr-e-am'],
    ['naïveté', 'na-ï-v-e-té'],
    ['', ''],
  ];
  for (const [input, expected] of cases) assert.equal(mark(input), expected, input);
  assert.equal(withBreakHyphens('internationalization').replaceAll('\u00AD', ''), 'internationalization');
});
