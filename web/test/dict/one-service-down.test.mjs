// One online service that cannot be reached while the others answer, as many learners
// find it: the stand-in drops every UAPI connection. Reachability is judged per service
// and lives for the page's life, so these cases share one file of their own, in order.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { useDictServer } from '../support/dict-hooks.mjs';
import { installDictLoader, isRememberedMiss } from '../../src/dict/enrich.js';
import { prefetchDict, PREFETCH_GROUP_SIZE } from '../../src/frame/repairs.js';
import { resolveWord } from '../../src/dict/resolve.js';
import {
  serviceUnreachable, servicesUnreachable, UNREACHABLE_AFTER, UNREACHABLE_REST_MS,
} from '../../src/dict/online.js';

const dict = useDictServer({ words: {} });
const DROP = { kind: 'drop' };
const OK = { kind: 'ok' };

const ruseoAnswer = (word) => ({
  data: {
    word,
    translations: [{ pos: 'n', tran_cn: `${word}的释义` }],
    synonyms: [{ Hwds: [{ word: `${word}-syn` }] }],
    sentences: [{ s_content: `A ${word} here.`, s_cn: '例句' }],
  },
});

function loaderContext() {
  const context = { dictApi: Object.create(null), state: { Q: [], idx: 0 }, el: {}, fns: {} };
  installDictLoader(context, { saveDictCache: () => true });
  return context;
}

const asked = (service) => dict.count(service);

describe('UAPI unreachable, the other services answering', () => {
  test('a prefetch group of five still stores five entries from the next service', async () => {
    dict.setMode('uapi', '*', DROP);
    const words = Array.from({ length: PREFETCH_GROUP_SIZE }, (_, i) => `down${i}`);
    // ruseo answers a little later than UAPI's failures come in, as a distant service does.
    for (const w of words) {
      dict.setAnswer('ruseo', w, ruseoAnswer(w));
      dict.setMode('ruseo', w, { kind: 'slow-headers', ms: 300 });
    }
    const context = loaderContext();
    await prefetchDict(context, words);
    assert.ok(PREFETCH_GROUP_SIZE >= UNREACHABLE_AFTER, 'one group is enough to give UAPI up');
    assert.equal(serviceUnreachable('uapi'), true);
    assert.equal(servicesUnreachable(), false, 'the others are not given up with it');
    assert.deepEqual(Object.keys(context.dictApi).sort(), words);
    for (const w of words) assert.deepEqual(context.dictApi[w].syn, [`${w}-syn`], w);
    assert.equal(asked('ruseo'), words.length);
  });

  test('later loads pass UAPI over and ask the services after it, in order', async () => {
    const context = loaderContext();
    dict.setAnswer('ruseo', 'later', ruseoAnswer('later'));
    await context.fns.loadDict('later');
    assert.equal(asked('uapi'), 0, 'no request to the unreachable service');
    assert.deepEqual(context.dictApi.later.examples, ['A later here. / 例句']);

    // ruseo does not know it: the dictionaryapi service, then the free one, are next.
    dict.reset();
    dict.setAnswer('free', 'rare', { entries: [{ senses: [{ examples: ['A rare one.'] }] }] });
    await context.fns.loadDict('rare');
    assert.deepEqual(dict.requests.map((r) => r.service), ['server', 'ruseo', 'dictdev', 'free']);
    assert.deepEqual(context.dictApi.rare.examples, ['A rare one.']);
  });

  test('a word the reachable services do not know is no miss while UAPI may know it', async () => {
    const context = loaderContext();
    await context.fns.loadDict('unknownword');
    assert.equal(Object.hasOwn(context.dictApi, 'unknownword'), false);
    assert.equal(isRememberedMiss('unknownword'), false);
  });

  test('resolving a new word passes UAPI over too and takes the next service\'s meaning', async () => {
    dict.setAnswer('ruseo', 'newword', ruseoAnswer('newword'));
    const r = await resolveWord('newword', { overlay: {}, ecdict: async () => null });
    assert.equal(asked('uapi'), 0);
    assert.deepEqual([r.src, r.tr], ['ruseo', 'newword的释义']);
  });

  test('after its rest UAPI is asked again; answering, it serves once more', async (t) => {
    dict.setMode('uapi', '*', OK);
    dict.setAnswer('uapi', 'back', { entry: { word: 'back', examples: [{ source: 'Back again.' }] } });
    const later = Date.now() + UNREACHABLE_REST_MS + 1;
    t.mock.method(Date, 'now', () => later);
    const context = loaderContext();
    await context.fns.loadDict('back');
    assert.equal(asked('uapi'), 1);
    assert.equal(serviceUnreachable('uapi'), false);
    assert.deepEqual(context.dictApi.back.examples, ['Back again.']);
  });
});
