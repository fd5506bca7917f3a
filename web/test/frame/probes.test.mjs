import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { compareVersions, versionGate, fitKeepaliveRecords, KEEPALIVE_BODY_LIMIT } from '../../src/frame/probes.js';

describe('compareVersions', () => {
  const cases = [
    ['0.3.4', '0.3.4', 0],
    ['0.3.4', '0.3.10', -1],
    ['0.3.10', '0.3.9', 1],
    ['0.3.4', '0.4', -1],
    ['0.3.4', '0.3', 1],
    ['0.3.4', '0.3.4.0', 0],
    ['v1.2', 'V1.2.0', 0],
    [' 1. 7', '1.7', 0],
    ['1.x', '1.0', 0],
    [2, '1.9', 1],
  ];
  for (const [a, b, want] of cases) test(`${JSON.stringify(a)} vs ${JSON.stringify(b)} -> ${want}`, () => assert.equal(compareVersions(a, b), want));
});

describe('versionGate for 0.3.4', () => {
  const cases = [
    ['0.3.4', 'ok'],
    ['0.3.10', 'block'],
    ['0.4', 'block'],
    ['0.3', 'ok'],
    ['0.3.4.0', 'ok'],
    [' V0.3.10 ', 'block'],
    ['v0.3.5', 'block'],
    [0.4, 'ok'],
    ['', 'ok'],
    ['0.4.x', 'ok'],
    ['0.4.', 'ok'],
    ['0..4', 'ok'],
    [null, 'ok'],
    [undefined, 'ok'],
  ];
  for (const [min, want] of cases) test(`minimum ${JSON.stringify(min)} -> ${want}`, () => assert.equal(versionGate('0.3.4', min), want));
});

describe('fitKeepaliveRecords', () => {
  const rec = (word, updatedAt, size = 100) => ({ word, updatedAt, record: { word, tr: 'x'.repeat(size) } });
  const bodyBytes = (records) => new TextEncoder().encode(JSON.stringify({ words: records })).length;

  test('everything goes when it fits', () => {
    const records = [rec('a', 1), rec('b', 3), rec('c', 2)];
    assert.deepEqual(fitKeepaliveRecords(records).map((r) => r.word).sort(), ['a', 'b', 'c']);
  });

  test('over the limit the most recently changed records go, and the body stays within it', () => {
    const records = Array.from({ length: 400 }, (_, i) => rec(`w${i}`, 1000 + i, 400));
    const sent = fitKeepaliveRecords(records);
    assert.ok(sent.length > 0 && sent.length < 400);
    assert.ok(bodyBytes(sent) <= KEEPALIVE_BODY_LIMIT, `${bodyBytes(sent)} bytes`);
    const cut = Math.min(...sent.map((r) => r.updatedAt));
    assert.ok(records.filter((r) => r.updatedAt >= cut).every((r) => sent.includes(r)), 'no newer record is left behind');
  });

  test('non-ASCII text counts by its UTF-8 bytes', () => {
    const records = Array.from({ length: 100 }, (_, i) => ({ word: `w${i}`, updatedAt: i, record: { tr: '苹'.repeat(300) } }));
    assert.ok(bodyBytes(fitKeepaliveRecords(records)) <= KEEPALIVE_BODY_LIMIT);
  });

  test('a single record larger than the limit is left for the next sync run', () => {
    assert.deepEqual(fitKeepaliveRecords([rec('huge', 5, 70_000), rec('small', 1)]).map((r) => r.word), ['small']);
  });
});
