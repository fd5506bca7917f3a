// The start-up prefetch against online services that cannot be reached: a stand-in that
// drops every connection. The reachability of each service lives for the page's life, so
// these cases share one file of their own, in order.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { useDictServer } from '../support/dict-hooks.mjs';
import { installDictLoader, isRememberedMiss } from '../../src/dict/enrich.js';
import { prefetchDict, PREFETCH_GROUP_SIZE } from '../../src/frame/repairs.js';
import { servicesUnreachable, UNREACHABLE_AFTER, UNREACHABLE_REST_MS } from '../../src/dict/online.js';

const dict = useDictServer({ words: {} });
const SERVICES = ['uapi', 'ruseo', 'dictdev', 'free'];
const DROP = { kind: 'drop' };
const OK = { kind: 'ok' };

function setAll(mode, services = [...SERVICES, 'server']) {
  for (const service of services) dict.setMode(service, '*', mode);
}

function loaderContext() {
  const context = { dictApi: Object.create(null), state: { Q: [], idx: 0 }, el: {}, fns: {} };
  installDictLoader(context, { saveDictCache: () => true });
  return context;
}

const serviceRequests = () => SERVICES.reduce((n, s) => n + dict.count(s), 0);

describe('prefetch while the services cannot be reached', () => {
  test('a bank of 200 words makes a handful of requests, remembers no miss and ends early', async () => {
    setAll(DROP);
    const context = loaderContext();
    const words = Array.from({ length: 200 }, (_, i) => `offline${i}`);
    await prefetchDict(context, words);
    // Each service is given up on after one group's requests at most.
    const most = SERVICES.length * Math.max(UNREACHABLE_AFTER, PREFETCH_GROUP_SIZE);
    assert.ok(serviceRequests() <= most, `service requests: ${serviceRequests()}`);
    assert.ok(dict.count('server') <= PREFETCH_GROUP_SIZE, `server lookups: ${dict.count('server')}`);
    assert.equal(servicesUnreachable(), true);
    assert.deepEqual(words.filter(isRememberedMiss), [], 'an unreachable service is no miss of the word');
    assert.deepEqual(Object.keys(context.dictApi), []);

    // Within the rest a further load asks nothing.
    dict.reset();
    await context.fns.loadDict('offline-later');
    assert.equal(serviceRequests(), 0);
  });

  // After the rest each service lets one request through: still offline, its failure
  // starts the service's next rest; back online, the services are asked in full and a
  // word nobody knows is a miss.
  const afterRest = [
    { label: 'still offline', mode: DROP, word: 'probe-offline', requests: SERVICES.length, unreachable: true, miss: false },
    { label: 'back online', mode: OK, word: 'probe-online', requests: SERVICES.length, unreachable: false, miss: true },
  ];
  // Each case starts one rest later than the one before, which may have started a rest.
  let restsLater = 0;
  for (const c of afterRest) {
    test(`after the rest, ${c.label}`, async (t) => {
      setAll(DROP);
      setAll(c.mode, SERVICES);
      const later = Date.now() + ++restsLater * (UNREACHABLE_REST_MS + 1);
      t.mock.method(Date, 'now', () => later);
      assert.equal(servicesUnreachable(), false);
      const context = loaderContext();
      await context.fns.loadDict(c.word);
      assert.equal(serviceRequests(), c.requests);
      assert.equal(servicesUnreachable(), c.unreachable);
      assert.equal(isRememberedMiss(c.word), c.miss);
    });
  }
});
