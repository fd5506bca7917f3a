// What the page stores from an online service follows the import's own rules, so the
// program's backup holding it can always be read back: texts cut at 20,000 characters
// with an ellipsis, control characters and markup kept out of the fields the import
// checks, and the lists copied into a record bounded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clipText, clipTexts, storableList, MAX_TEXT_CHARS, MAX_LIST_CHARS, CLIP_MARK,
} from '../../src/data/record-check.js';
import { buildNewWordRecord, enrichedRecord } from '../../src/bank/new-word.js';
import { installDictLoader } from '../../src/dict/enrich.js';
import { parseBundle } from '../../src/transfer/import.js';

const NOW = Date.UTC(2026, 2, 1, 3);

test('a text is cut at a character boundary, its last character an ellipsis', () => {
  const emoji = '😀';
  const cases = [
    // text, expected length, expected end
    ['short', 5, 'short'],
    ['a'.repeat(MAX_TEXT_CHARS), MAX_TEXT_CHARS, 'aaa'],
    ['a'.repeat(MAX_TEXT_CHARS + 1), MAX_TEXT_CHARS, 'aa' + CLIP_MARK],
    // The cut would fall between the two halves of the emoji: the whole emoji goes.
    ['a'.repeat(MAX_TEXT_CHARS - 2) + emoji + emoji, MAX_TEXT_CHARS - 1, 'aa' + CLIP_MARK],
    ['义'.repeat(3 * MAX_TEXT_CHARS), MAX_TEXT_CHARS, '义义' + CLIP_MARK],
  ];
  for (const [text, length, end] of cases) {
    const cut = clipText(text);
    assert.equal(cut.length, length);
    assert.ok(cut.endsWith(end), JSON.stringify(cut.slice(-4)));
    assert.equal(cut.isWellFormed(), true);
  }
  assert.equal(clipText(null), null);
  assert.deepEqual(clipTexts({ a: ['x'.repeat(MAX_TEXT_CHARS + 5)], n: 3 }).a[0].length, MAX_TEXT_CHARS);
});

test('a list copied into a record keeps its first items within its bound', () => {
  const long = 'e'.repeat(MAX_TEXT_CHARS);
  const list = storableList(Array.from({ length: 20 }, () => long));
  assert.equal(list.length, Math.floor(MAX_LIST_CHARS / MAX_TEXT_CHARS));
  assert.deepEqual(storableList(['a', 'b']), ['a', 'b']);
  assert.deepEqual(storableList(undefined), []);
});

// An answer such as a misbehaving or hostile service could send.
const LONG = 'x'.repeat(MAX_TEXT_CHARS + 5000);
const onlineResult = {
  w: 'longword',
  src: 'uapi',
  ph: '/lɒŋ/',
  pos: 'n',
  tr: '义'.repeat(25000),
  en: `n. ${LONG}\u0007`,
  grade: '高中"',
  exam: 'zk <b>gk</b>',
  forms: { plural: LONG },
};
const longEntry = {
  examples: [LONG, 'A short one.'],
  syn: Array.from({ length: 200 }, (_, i) => `${i}${LONG}`),
  ant: ['opp'],
  forms: { past: LONG },
};

function bundleText(bank, dictCache = {}) {
  return JSON.stringify({ version: 1, exportedAt: new Date(NOW).toISOString(), bank, settings: {}, stats: {}, dictCache, user: {} });
}

test('a word added from an over-long online answer, and its enrichment, are read back by the import', () => {
  const added = buildNewWordRecord(onlineResult, [], { now: NOW });
  assert.equal(added.tr.length, MAX_TEXT_CHARS);
  assert.ok(added.tr.endsWith(CLIP_MARK));
  assert.equal(added.en.includes('\u0007'), false);
  assert.equal(added.grade, '高中');
  assert.equal(added.exam, 'zk bgk/b');
  assert.equal(added.forms.plural.length, MAX_TEXT_CHARS);
  const parsedAdded = parseBundle(bundleText({ longword: added }));
  assert.equal(parsedAdded.ok, true, parsedAdded.message);

  const enriched = enrichedRecord(added, longEntry, NOW + 1);
  assert.equal(enriched.ex[0].length, MAX_TEXT_CHARS);
  assert.equal(enriched.ex[1], 'A short one.');
  assert.ok(enriched.syn.length > 0 && enriched.syn.length < longEntry.syn.length);
  assert.equal(enriched.forms.past.length, MAX_TEXT_CHARS);
  const parsed = parseBundle(bundleText({ longword: enriched }));
  assert.equal(parsed.ok, true, parsed.message);
});

test('an enrichment entry is stored with its texts cut, whichever source sent it', async () => {
  const extra = { examples: [LONG], syn: [], ant: [], forms: {}, phrases: [{ p: 'long phrase', tr: LONG }] };
  const context = { dictApi: Object.create(null), state: { Q: [], idx: 0 }, el: {}, fns: {} };
  installDictLoader(context, {
    serverDictLookup: async () => ({ found: true, extra }),
    saveDictCache: () => true,
  });
  await context.fns.loadDict('longword');
  const entry = context.dictApi.longword;
  assert.equal(entry.examples[0].length, MAX_TEXT_CHARS);
  assert.equal(entry.phrases[0].tr.length, MAX_TEXT_CHARS);
  assert.equal(entry.phrases[0].p, 'long phrase');
  assert.equal(extra.examples[0], LONG, 'the answer itself is left as it came');
});
