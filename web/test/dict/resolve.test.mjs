import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { useDictServer } from '../support/dict-hooks.mjs';
import {
  normalizeHeadword,
  lookupOverlay,
  makeEcdictLookup,
  mergeCandidate,
  cleanTranslation,
  isUncountable,
  UNCOUNTABLE_NOUNS,
  resolveWord,
  uapiCandidate,
  ruseoCandidate,
  dictDevCandidate,
  freeDictCandidate,
} from '../../src/dict/resolve.js';

// A small grade list and dictionary base in the shapes of the shipped files.
const ACT_GRADE_TR = '行动, 行为, 幕, 法案；行动, 表演, 假装, 见效, 表现, 担当；扮演, 装作；行动起来, 采取行动, 起作用, 演戏, 做事';
const OVERLAY = {
  apple: { ph: "/'æpl/", pos: 'n', tr: '苹果, 家伙； 苹果', en: 'n. fruit with red or yellow or green skin', grade: '小学', exam: 'zk gk' },
  act: { ph: '/ækt/', pos: 'n/v', tr: ACT_GRADE_TR, en: 'n. a legal document', grade: '小学', exam: 'zk gk cet4 ky' },
  headline: { ph: "/'hedlain/", pos: 'n', tr: '大标题, 新闻摘要', en: 'n. the heading of a news story', grade: '高中', exam: null },
  "let's go": { ph: '', pos: 'phr.', tr: '我们走吧', en: 'let us go', grade: '小学', exam: null },
};
const BASE = [
  { sw: 'apple', ph: "'æpl", en: 'n. fruit with red or yellow or green skin\nn. native Eurasian tree', forms: { plural: 'apples' }, tr: '苹果, 家伙', pos: 'n', tier: ['zk', 'gk'] },
  { sw: 'act', ph: 'ækt', en: 'n. a legal document\nv. perform an action', forms: { plural: 'acts', past: 'acted' }, tr: '行动, 行为, 幕, 法案', pos: 'n/v', tier: ['zk', 'gk', 'cet4', 'ky'], vclass: 'vtvi' },
  { sw: 'information', ph: ".infә'meiʃәn", en: 'n. a message received and understood', forms: {}, tr: '消息, 知识, 通知', pos: 'n', tier: ['zk', 'gk', 'ielts'], count: 'U' },
  { sw: 'kernel', ph: "'kә:nl", en: 'n. the inner part of a seed', forms: { plural: 'kernels' }, tr: 'n. 核心, 要点, [计]内核\naux. 不该用到', pos: 'n' },
  { sw: 'accountfor', ph: '', en: '', forms: {}, tr: '对…负有责任；说明……的原因', tier: ['toefl', 'ielts'] },
  { sw: 'hair', ph: 'hɛә', en: 'n. a covering for the body', forms: { plural: 'hairs' }, tr: '头发, 毛发', pos: 'n' },
  { sw: 'constructor', ph: '', en: 'n. someone who contracts for construction', forms: { plural: 'constructors' }, tr: '建造者', pos: 'n' },
];

describe('normalizeHeadword', () => {
  test('trims, lower-cases and folds full-width ASCII, nothing else', () => {
    const cases = [
      ['apple', 'apple'],
      ['  Apple\t', 'apple'],
      ['\u3000apple\u3000', 'apple'],
      ['ＡＰＰＬＥ', 'apple'],
      ['ａｐｐｌｅ！', 'apple!'],
      ['\uFF01\uFF5E', '!~'],
      ['Ice  Cream', 'ice  cream'],
      ["Let's Go", "let's go"],
      ['a\u3000b', 'a\u3000b'],
      ['苹果', '苹果'],
      ['', ''],
      [null, ''],
      [42, ''],
    ];
    for (const [input, expected] of cases) assert.equal(normalizeHeadword(input), expected, JSON.stringify(input));
  });
});

describe('lookupOverlay', () => {
  test('keys by the word lower-cased only and gives a copy with src "overlay"', () => {
    const hit = lookupOverlay('Apple', OVERLAY);
    assert.deepEqual(hit, { ...OVERLAY.apple, src: 'overlay' });
    hit.tr = 'changed';
    assert.equal(OVERLAY.apple.tr, '苹果, 家伙； 苹果');
    assert.equal(lookupOverlay(' apple', OVERLAY), null);
    assert.equal(lookupOverlay("LET'S GO", OVERLAY).tr, '我们走吧');
  });

  test('uses own properties only and refuses "__" keys', () => {
    assert.equal(lookupOverlay('constructor', OVERLAY), null);
    assert.equal(lookupOverlay('toString', OVERLAY), null);
    const withOwn = JSON.parse('{"constructor": {"tr": "建造者"}, "__proto__": {"tr": "x"}}');
    assert.equal(lookupOverlay('constructor', withOwn).tr, '建造者');
    assert.equal(lookupOverlay('__proto__', withOwn), null);
    assert.equal(lookupOverlay('apple', null), null);
    assert.equal(lookupOverlay('apple', []), null);
    assert.equal(lookupOverlay(undefined, OVERLAY), null);
  });
});

describe('makeEcdictLookup', () => {
  const lookup = makeEcdictLookup(BASE);

  test('finds the normalised word and gives a copy without sw', async () => {
    const cases = [' Apple ', 'APPLE', 'ａｐｐｌｅ', '\u3000apple'];
    for (const word of cases) {
      const hit = await lookup(word);
      assert.equal(hit.src, 'ecdict', word);
      assert.equal(hit.tr, '苹果, 家伙', word);
      assert.equal('sw' in hit, false, word);
    }
    assert.equal(await lookup('account for'), null);
    assert.equal((await lookup('accountfor')).tr, '对…负有责任；说明……的原因');
  });

  test('a caller changing the result leaves the base alone', async () => {
    const hit = await lookup('act');
    hit.forms.past = 'x';
    hit.tier.push('gre');
    assert.equal(BASE[1].forms.past, 'acted');
    assert.deepEqual(BASE[1].tier, ['zk', 'gk', 'cet4', 'ky']);
  });

  test('the first entry wins when two normalise to one key', async () => {
    const dup = makeEcdictLookup([{ sw: 'Apple', tr: 'first' }, { sw: 'apple', tr: 'second' }, { sw: ' APPLE', tr: 'third' }]);
    const wide = makeEcdictLookup([{ sw: 'ａｐｐｌｅ　', tr: 'wide' }, { sw: 'apple', tr: 'plain' }]);
    assert.equal((await wide('apple')).tr, 'wide');
    assert.equal((await dup('apple')).tr, 'first');
  });

  test('"constructor" is a word like any other; "__proto__" and malformed entries are skipped', async () => {
    assert.equal((await lookup('constructor')).tr, '建造者');
    assert.equal(await lookup('toString'), null);
    const odd = makeEcdictLookup([null, 'apple', { tr: 'no sw' }, { sw: 5 }, JSON.parse('{"sw": "__proto__", "tr": "x"}'), { sw: 'ok', tr: 'fine' }]);
    assert.equal(await odd('__proto__'), null);
    assert.equal((await odd('ok')).tr, 'fine');
    assert.equal(await makeEcdictLookup(null)('apple'), null);
    assert.equal(await makeEcdictLookup({ apple: {} })('apple'), null);
  });
});

describe('mergeCandidate', () => {
  test('first wins for ph, pos, tr, en and src; last wins for the rest', () => {
    const cases = [
      ['fills an empty record', {}, { src: 'a', tr: 't', grade: '小学' }, { src: 'a', tr: 't', grade: '小学' }],
      ['keeps the earlier ph/pos/tr/en/src', { src: 'a', ph: 'p1', pos: 'n', tr: 't1', en: 'e1' }, { src: 'b', ph: 'p2', pos: 'v', tr: 't2', en: 'e2' }, { src: 'a', ph: 'p1', pos: 'n', tr: 't1', en: 'e1' }],
      ['replaces other fields', { exam: 'zk', vclass: 'vt' }, { exam: 'gk', vclass: 'vi' }, { exam: 'gk', vclass: 'vi' }],
      ['an empty array or object replaces', { tier: ['zk'], forms: { plural: 'x' } }, { tier: [], forms: {} }, { tier: [], forms: {} }],
      ['skips null, absent and blank texts', { tr: 't', exam: 'zk' }, { exam: null, grade: '  ', count: undefined, vclass: '' }, { tr: 't', exam: 'zk' }],
      ['a null first-wins field is filled', { tr: null, ph: undefined }, { tr: 't', ph: 'p' }, { tr: 't', ph: 'p' }],
      ['an empty-text first-wins field is kept', { tr: '' }, { tr: 't' }, { tr: '' }],
      ['numbers and booleans are taken', {}, { count: 0, flag: false }, { count: 0, flag: false }],
      ['a non-record candidate adds nothing', { tr: 't' }, 'x', { tr: 't' }],
      ['a null merged record starts empty', null, { tr: 't' }, { tr: 't' }],
    ];
    for (const [label, merged, candidate, expected] of cases) {
      const before = JSON.stringify(merged);
      assert.deepEqual(mergeCandidate(merged, candidate), expected, label);
      assert.equal(JSON.stringify(merged), before, `${label}: first argument unchanged`);
    }
  });

  test('a "__proto__" field never reaches the prototype', () => {
    const out = mergeCandidate({}, JSON.parse('{"__proto__": {"polluted": true}, "tr": "t"}'));
    assert.equal(Object.getPrototypeOf(out), Object.prototype);
    assert.equal(out.polluted, undefined);
    assert.equal({}.polluted, undefined);
    assert.deepEqual(out, { tr: 't' });
  });
});

describe('cleanTranslation', () => {
  test('takes the aux. line or the first, drops one label and bracketed tags', () => {
    const cases = [
      ['n. 苹果[计]\nv. 其他', '苹果'],
      ['n.苹果', '苹果'],
      ['vt.  做, 干', '做, 干'],
      ['n. adj. 两个标签', 'adj. 两个标签'],
      ['苹果 [计] [医]', '苹果  '],
      ['[a[b]c]d', 'c]d'],
      ['n. 核心\naux. 助动词', '助动词'],
      ['n. 核心\n  AUX. 情态', '情态'],
      ['n. 核心\nauxiliary 不算', '核心'],
      [' 前导空格', ' 前导空格'],
      ['1. 不是字母', '1. 不是字母'],
      ['', ''],
      [undefined, ''],
      [null, ''],
    ];
    for (const [input, expected] of cases) assert.equal(cleanTranslation(input), expected, JSON.stringify(input));
  });
});

describe('isUncountable', () => {
  test('tests the key form against the built-in set', () => {
    const cases = [
      ['information', true],
      [' Information ', true],
      ['ＩＮＦＯＲＭＡＴＩＯＮ', true],
      ['first aid', true],
      ['ice cream', true],
      ['behavior', true],
      ['behaviour', true],
      ['zoology', true],
      ['absence', true],
      ['hair', false],
      ['informations', false],
      ['constructor', false],
      ['__proto__', false],
      ['', false],
    ];
    for (const [word, expected] of cases) assert.equal(isUncountable(word), expected, word);
    assert.equal(UNCOUNTABLE_NOUNS.size, 525);
  });
});

describe('resolveWord, local tiers', () => {
  const resolve = (word, extra = {}) => resolveWord(word, { overlay: OVERLAY, ecdict: makeEcdictLookup(BASE), useOnline: false, ...extra });

  test('a word in both tiers merges them: grade list first, base for forms and tiers', async () => {
    const r = await resolve('apple');
    assert.deepEqual(r, {
      w: 'apple',
      src: 'overlay',
      ph: "/'æpl/",
      pos: 'n',
      tr: '苹果, 家伙； 苹果',
      en: 'n. fruit with red or yellow or green skin',
      grade: '小学',
      exam: 'zk gk',
      forms: { plural: 'apples' },
      tier: ['zk', 'gk'],
    });
  });

  test('the short-translation rule takes the base translation when it is under 0.6 of the folded one', async () => {
    const act = await resolve('act');
    assert.equal(act.tr, '行动, 行为, 幕, 法案');
    assert.equal(act.src, 'overlay');
    assert.equal(act.vclass, 'vtvi');
    // 6 code units is not less than 0.6 x 10: the grade list's text stays.
    assert.equal((await resolve('apple')).tr, '苹果, 家伙； 苹果');
  });

  test('a word only in the base: src "ecdict", translation cleaned', async () => {
    const r = await resolve('kernel');
    assert.equal(r.src, 'ecdict');
    assert.equal(r.tr, '不该用到');
    // Empty texts of the base are skipped; its empty forms object is kept.
    assert.deepEqual(await resolve('accountfor'), {
      w: 'accountfor', src: 'ecdict', forms: {}, tr: '对…负有责任；说明……的原因', tier: ['toefl', 'ielts'],
    });
  });

  test('the grade list keeps its keys exactly; the base trims, lower-cases and folds', async () => {
    const spaced = await resolve(' Apple');
    assert.equal(spaced.w, ' Apple');
    assert.equal(spaced.src, 'ecdict');
    assert.equal(spaced.grade, undefined);
    const wide = await resolve('ａｐｐｌｅ');
    assert.equal(wide.src, 'ecdict');
    assert.equal(wide.tr, '苹果, 家伙');
    assert.equal((await resolve("let's go")).src, 'overlay');
  });

  test('a null exam of the grade list is skipped', async () => {
    const r = await resolve('headline');
    assert.equal('exam' in r, false);
  });

  test('countability: "U" from the built-in set when no tier gave one', async () => {
    assert.equal((await resolve('information')).count, 'U');
    assert.equal((await resolve('hair')).count, undefined);
    const miss = await resolve('advice');
    assert.deepEqual(miss, { w: 'advice', src: 'overlay', count: 'U' });
    assert.deepEqual(await resolve('zzzz'), { w: 'zzzz', src: 'overlay' });
  });

  test('"constructor" resolves like any word and "__proto__" finds nothing', async () => {
    assert.equal((await resolve('constructor')).tr, '建造者');
    assert.deepEqual(await resolve('__proto__'), { w: '__proto__', src: 'overlay' });
  });

  test('never throws: a failing base lookup, a missing one, odd options', async () => {
    const failing = async () => { throw new Error('broken'); };
    assert.equal((await resolveWord('apple', { overlay: OVERLAY, ecdict: failing, useOnline: false })).src, 'overlay');
    assert.equal((await resolveWord('apple', { overlay: OVERLAY, useOnline: false })).tr, '苹果, 家伙； 苹果');
    assert.deepEqual(await resolveWord('apple', null), { w: 'apple', src: 'overlay' });
    assert.deepEqual(await resolveWord(undefined, { useOnline: false }), { w: undefined, src: 'overlay' });
  });
});

describe('resolveWord, online tiers', () => {
  const dict = useDictServer({ words: {} });
  let n = 0;
  const uniq = () => `novel${++n}`;
  const services = () => dict.requests.filter((r) => r.service !== 'server').map((r) => r.service);

  const options = (extra = {}) => ({ overlay: OVERLAY, ecdict: makeEcdictLookup(BASE), ...extra });

  test('useOnline false makes no request and asks no server', async () => {
    let asked = 0;
    const word = uniq();
    const r = await resolveWord(word, options({ useOnline: false, serverLookup: async () => { asked++; return null; } }));
    assert.deepEqual(r, { w: word, src: 'overlay' });
    assert.equal(asked, 0);
    assert.equal(dict.requests.length, 0);
  });

  test('a local hit goes nowhere online', async () => {
    let asked = 0;
    await resolveWord('apple', options({ serverLookup: async () => { asked++; return null; } }));
    assert.equal(asked, 0);
    assert.equal(dict.requests.length, 0);
  });

  test('a server candidate skips the services, whatever it holds', async () => {
    for (const info of [{ src: 'server-db', tr: 'n. 新词[计]', ph: 'nu' }, { note: 'no translation' }]) {
      const word = uniq();
      const calls = [];
      const r = await resolveWord(word, options({ serverLookup: async (...args) => { calls.push(args); return { found: true, info }; } }));
      assert.deepEqual(calls, [[word, true]]);
      assert.deepEqual(services(), []);
      assert.equal(r.w, word);
      if (info.tr) assert.deepEqual(r, { w: word, src: 'server-db', tr: '新词', ph: 'nu' });
      else assert.deepEqual(r, { w: word, src: 'overlay', note: 'no translation' });
    }
  });

  test('the server candidate cannot rename the word or reach a prototype', async () => {
    const word = uniq();
    const info = JSON.parse('{"w": "other", "tr": "译", "__proto__": {"polluted": 1}}');
    const r = await resolveWord(word, options({ serverLookup: async () => ({ found: true, info }) }));
    assert.equal(r.w, word);
    assert.equal(r.tr, '译');
    assert.equal(r.polluted, undefined);
    assert.equal(Object.getPrototypeOf(r), Object.prototype);
  });

  test('no server candidate: the four services are asked one after another, in order', async () => {
    const answers = [
      ['null', null],
      ['found false', { found: false }],
      ['found true without info', { found: true }],
      ['info not a record', { found: true, info: 'text' }],
      ['throws', 'throw'],
      ['no server lookup', undefined],
    ];
    for (const [label, answer] of answers) {
      dict.reset();
      const word = uniq();
      const serverLookup = answer === undefined ? undefined : async () => {
        if (answer === 'throw') throw new Error('down');
        return answer;
      };
      const r = await resolveWord(word, options({ serverLookup }));
      assert.deepEqual(services(), ['uapi', 'ruseo', 'dictdev', 'free'], label);
      assert.deepEqual(r, { w: word, src: 'overlay' }, label);
    }
  });

  test('every service answers: first wins for texts, the sequence does not stop at a hit', async () => {
    const word = uniq();
    dict.setAnswer('uapi', word, { entry: { word, exam_tags: ['CET4', '托福'], word_forms: [{ name: '复数', value: `${word}s` }] } });
    dict.setAnswer('ruseo', word, { data: { us_phone: 'rus', translations: [{ pos: 'n', tran_cn: 'n. 译文[计]' }] } });
    dict.setAnswer('dictdev', word, [{ phonetic: 'dev', meanings: [{ partOfSpeech: 'noun', definitions: [{ definition: 'dev definition' }] }] }]);
    dict.setAnswer('free', word, { entries: [{ partOfSpeech: 'verb', senses: [{ definition: 'free definition' }] }] });
    const r = await resolveWord(word, options({ serverLookup: async () => ({ found: false }) }));
    assert.deepEqual(services(), ['uapi', 'ruseo', 'dictdev', 'free']);
    assert.deepEqual(r, {
      w: word,
      src: 'uapi',
      exam: 'cet4 toefl',
      forms: { plural: `${word}s` },
      ph: 'rus',
      pos: 'n',
      tr: '译文',
      en: 'dev definition',
    });
  });

  test('each service is awaited before the next is asked', async () => {
    const word = uniq();
    for (const s of ['uapi', 'ruseo', 'dictdev']) dict.setMode(s, word, { kind: 'slow-headers', ms: 80 });
    await resolveWord(word, options());
    const at = Object.fromEntries(dict.requests.map((r) => [r.service, r.at]));
    assert.ok(at.ruseo - at.uapi >= 70, `ruseo ${at.ruseo - at.uapi} ms after uapi`);
    assert.ok(at.dictdev - at.ruseo >= 70, `dictdev ${at.dictdev - at.ruseo} ms after ruseo`);
    assert.ok(at.free - at.dictdev >= 70, `free ${at.free - at.dictdev} ms after dictdev`);
  });

  test('failing and malformed services are passed over', async () => {
    const word = uniq();
    dict.setMode('uapi', word, { kind: 'status', status: 500 });
    dict.setMode('ruseo', word, { kind: 'malformed' });
    dict.setAnswer('dictdev', word, 'not an array');
    dict.setAnswer('free', word, { entries: [{ pronunciations: [{ type: 'enPR', text: 'x' }, null, { type: 'ipa', text: '/f/' }], partOfSpeech: 'noun' }] });
    const r = await resolveWord(word, options());
    assert.deepEqual(r, { w: word, src: 'free', ph: '/f/', pos: 'noun' });
  });
});

describe('online candidates', () => {
  const dict = useDictServer({ words: {} });
  let n = 0;
  const uniq = () => `cand${++n}`;

  test('uapiCandidate and ruseoCandidate keep only non-empty fields', async () => {
    const word = uniq();
    dict.setAnswer('uapi', word, { entry: { word } });
    dict.setAnswer('ruseo', word, { data: { word, translations: [{ pos: 'v', tran_cn: '做' }] } });
    assert.deepEqual(await uapiCandidate(word), { src: 'uapi' });
    assert.deepEqual(await ruseoCandidate(word), { src: 'ruseo', pos: 'v', tr: '做' });
    assert.equal(await uapiCandidate(uniq()), null);
    assert.equal(await ruseoCandidate(uniq()), null);
  });

  test('dictDevCandidate reads the first entry, and answers even when it holds nothing', async () => {
    const cases = [
      [[{ phonetic: 'p', meanings: [{ partOfSpeech: 'noun', definitions: [{ definition: 'd' }, { definition: 'e' }] }, { partOfSpeech: 'verb' }] }], { src: 'dictdev', ph: 'p', pos: 'noun', en: 'd' }],
      [[{}], { src: 'dictdev' }],
      [[null, { phonetic: 'second' }], { src: 'dictdev' }],
      [[{ meanings: ['x'] }], { src: 'dictdev' }],
      [[], null],
      [{ phonetic: 'p' }, null],
    ];
    for (const [answer, expected] of cases) {
      const word = uniq();
      dict.setAnswer('dictdev', word, answer);
      assert.deepEqual(await dictDevCandidate(word), expected, JSON.stringify(answer));
    }
    assert.equal(await dictDevCandidate(uniq()), null, '404');
  });

  test('freeDictCandidate reads the first entry and its first IPA pronunciation', async () => {
    const cases = [
      [{ entries: [{ partOfSpeech: 'noun', pronunciations: [{ type: 'enPR', text: 'a' }, { type: 'ipa', text: '/b/' }, { type: 'ipa', text: '/c/' }], senses: [{ definition: 's1' }, { definition: 's2' }] }] }, { src: 'free', ph: '/b/', pos: 'noun', en: 's1' }],
      [{ entries: [{}] }, { src: 'free' }],
      [{ entries: [] }, null],
      [{ entries: 'x' }, null],
      [[{ entries: [{}] }], null],
    ];
    for (const [answer, expected] of cases) {
      const word = uniq();
      dict.setAnswer('free', word, answer);
      assert.deepEqual(await freeDictCandidate(word), expected, JSON.stringify(answer));
    }
  });
});
