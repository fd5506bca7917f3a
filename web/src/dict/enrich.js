// The enrichment loader: fills the enrichment cache `dictApi` with a word's examples,
// synonyms, antonyms, forms, audio, phrases and related words. Sources in order: the
// account server's `extra`; else UAPI (with ruseo's related words and fallback audio) or
// ruseo alone; else the dictionaryapi service; else the free dictionary service; else the
// word is remembered as a miss for 24 h. A service that counts as unreachable (online.js)
// is passed over and the next one is asked; while all of them are, none is asked. A word
// that a passed-over service might know is no miss: it is asked again once the service
// may be back. loadDict never throws.
import { isReservedWordKey, saveDictCache } from '../data/records.js';
import {
  fetchJsonCached,
  normalizeDictDevEntries,
  serverDictLookup,
  lookupUapi,
  lookupRuseo,
  lookupFreeDictExtras,
  dictDevEntryUrl,
  serviceUnreachable,
  servicesUnreachable,
} from './online.js';
import { clipTexts, shapeProblem, MAX_RECORD_DEPTH } from '../data/record-check.js';

export const ENRICHMENT_MISS_TTL_MS = 86_400_000;

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const nonEmptyList = (v) => Array.isArray(v) && v.length > 0;

// ---------------------------------------------------------------------------------------
// Remembered misses (in memory only: a reload forgets them)

/** word -> time (ms) at which its enrichment last found nothing anywhere. */
const enrichmentMisses = new Map();

export function isRememberedMiss(word) {
  if (!enrichmentMisses.has(word)) return false;
  if (Date.now() - enrichmentMisses.get(word) > ENRICHMENT_MISS_TTL_MS) {
    enrichmentMisses.delete(word);
    return false;
  }
  return true;
}

export function rememberMiss(word) {
  enrichmentMisses.set(word, Date.now());
}

// ---------------------------------------------------------------------------------------
// Sources

/** The dictionaryapi answer at `url` as { examples, syn, ant, forms }, or null. */
export async function fetchDictDevExtras(url) {
  try {
    const answer = await fetchJsonCached(url);
    return Array.isArray(answer) ? normalizeDictDevEntries(answer) : null;
  } catch {
    return null;
  }
}

function hasAudioUrl(audio) {
  return isRecord(audio) && Boolean(audio.uk || audio.us);
}

function listOr(v) {
  return Array.isArray(v) ? v : [];
}

/** The entry built from UAPI and ruseo answers (either may be null), or null. */
function entryFromServices(uapi, ruseo) {
  const base = uapi ?? ruseo;
  if (!base) return null;
  const relWords = ruseo && nonEmptyList(ruseo.relWords) ? ruseo.relWords : null;
  const fallbackAudio = ruseo ? ruseo.audio : undefined;
  const entry = {
    examples: listOr(base.examples),
    syn: listOr(base.syn),
    ant: listOr(base.ant),
    forms: isRecord(base.forms) ? base.forms : {},
  };
  if (hasAudioUrl(base.audio)) entry.audio = base.audio;
  else if (fallbackAudio) entry.audio = fallbackAudio;
  if (nonEmptyList(base.phrases)) entry.phrases = base.phrases;
  if (relWords) entry.relWords = relWords;
  return entry;
}

function extrasEntry(extras) {
  return { examples: extras.examples, syn: extras.syn, ant: extras.ant, forms: extras.forms };
}

/**
 * Whether the server's answer carries an `extra` to store as the word's entry: any
 * object, also an empty one; one nested deeper than a record may be is not kept.
 */
function isUsableExtra(answer) {
  return isRecord(answer) && isRecord(answer.extra)
    && shapeProblem(answer.extra, { maxDepth: MAX_RECORD_DEPTH, maxText: Infinity, maxTotal: Infinity }) === null;
}

const DEFAULT_SOURCES = {
  serverDictLookup,
  lookupUapi,
  lookupRuseo,
  fetchDictDevExtras,
  lookupFreeDictExtras,
  saveDictCache,
  serviceUnreachable,
  servicesUnreachable,
};

/** The online services in the order the loader asks them. */
const SERVICE_ORDER = ['uapi', 'ruseo', 'dictdev', 'free'];

async function ask(fn, ...args) {
  try {
    return await fn(...args);
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------
// The loader

/**
 * Registers `fns.loadDict` on the context. `sources` replaces any of the network lookups
 * or the cache writer (used by tests).
 */
export function installDictLoader(context, sources = {}) {
  const src = { ...DEFAULT_SOURCES, ...sources };
  const { dictApi, state, el, fns } = context;

  function hasEntry(word) {
    return Object.hasOwn(dictApi, word) && Boolean(dictApi[word]);
  }

  function rerenderIfShown(word) {
    const overlay = el?.rv;
    if (!overlay?.classList?.contains('is-open')) return;
    const current = Array.isArray(state?.Q) ? state.Q[state.idx] : undefined;
    if (!current || current.word !== word) return;
    if (typeof fns.renderCard === 'function') fns.renderCard();
  }

  function store(word, entry) {
    // Texts are cut as the import cuts them, so the cache and the records filled from it
    // always go through the program's own backup.
    dictApi[word] = clipTexts(entry);
    try {
      src.saveDictCache(dictApi, [word]);
    } catch {
      // The data layer logs its own failures; the in-memory entry stays.
    }
    try {
      rerenderIfShown(word);
    } catch {
      // A failing card render must not turn a loaded entry into a failed load.
    }
  }

  async function loadDict(word) {
    if (isReservedWordKey(word) || word === '') return;
    if (hasEntry(word) || isRememberedMiss(word)) return;

    const answer = await ask(src.serverDictLookup, word, true);
    if (isUsableExtra(answer)) {
      store(word, answer.extra);
      return;
    }

    // A service that counts as unreachable is passed over; with all of them so, nothing
    // is asked.
    const unreachable = (service) => src.serviceUnreachable(service) === true;
    if (src.servicesUnreachable() === true) return;
    let passedOver = false;
    const askService = async (service, fn, ...args) => {
      if (unreachable(service)) {
        passedOver = true;
        return null;
      }
      return ask(fn, ...args);
    };

    const uapi = await askService('uapi', src.lookupUapi, word);
    const ruseo = await askService('ruseo', src.lookupRuseo, word);
    const built = entryFromServices(uapi, ruseo);
    if (built) {
      store(word, built);
      return;
    }

    let extras = await askService('dictdev', src.fetchDictDevExtras, dictDevEntryUrl(word));
    if (!isRecord(extras)) extras = await askService('free', src.lookupFreeDictExtras, word);
    if (isRecord(extras)) {
      store(word, extrasEntry(extras));
      return;
    }
    // A service that could not be asked may know the word: it is no miss yet.
    if (passedOver || SERVICE_ORDER.some(unreachable)) return;
    rememberMiss(word);
  }

  fns.loadDict = async (word) => {
    try {
      await loadDict(word);
    } catch {
      // loadDict never fails; callers read dictApi[word] after it settles.
    }
  };
}
