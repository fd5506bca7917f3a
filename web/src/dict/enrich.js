// The enrichment loader: fills the enrichment cache `dictApi` with a word's examples,
// synonyms, antonyms, forms, audio, phrases and related words. Sources in order: the
// account server's `extra`; else UAPI (with ruseo's related words and fallback audio) or
// ruseo alone; else the dictionaryapi service; else the free dictionary service; else the
// word is remembered as a miss for 24 h. While the online services are unreachable
// (online.js) no service is asked and nothing is remembered: the word is asked again
// once they may be back. loadDict never throws.
import { isReservedWordKey, saveDictCache } from '../data/records.js';
import {
  fetchJsonCached,
  normalizeDictDevEntries,
  serverDictLookup,
  lookupUapi,
  lookupRuseo,
  lookupFreeDictExtras,
  dictDevEntryUrl,
  servicesUnreachable,
} from './online.js';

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

/**
 * True when an entry holds nothing a reader could show: no examples, synonyms,
 * antonyms, forms, audio URL, phrases or related words. Such an answer is treated as
 * no answer, so it is neither stored for good nor allowed to stop the later sources.
 */
export function isEmptyEnrichment(entry) {
  if (!isRecord(entry)) return true;
  return !(
    nonEmptyList(entry.examples) ||
    nonEmptyList(entry.syn) ||
    nonEmptyList(entry.ant) ||
    (isRecord(entry.forms) && Object.keys(entry.forms).length > 0) ||
    hasAudioUrl(entry.audio) ||
    nonEmptyList(entry.phrases) ||
    nonEmptyList(entry.relWords)
  );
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

const DEFAULT_SOURCES = {
  serverDictLookup,
  lookupUapi,
  lookupRuseo,
  fetchDictDevExtras,
  lookupFreeDictExtras,
  saveDictCache,
  servicesUnreachable,
};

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
    dictApi[word] = entry;
    try {
      src.saveDictCache(dictApi);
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
    if (isRecord(answer) && isRecord(answer.extra) && !isEmptyEnrichment(answer.extra)) {
      store(word, answer.extra);
      return;
    }

    // Offline, each service step is passed over without a request; a word whose sources
    // could not be reached is no miss, so it is not remembered as one.
    const offline = () => src.servicesUnreachable() === true;
    if (offline()) return;
    const uapi = await ask(src.lookupUapi, word);
    const ruseo = offline() ? null : await ask(src.lookupRuseo, word);
    const built = entryFromServices(uapi, ruseo);
    if (built && !isEmptyEnrichment(built)) {
      store(word, built);
      return;
    }

    if (offline()) return;
    let extras = await ask(src.fetchDictDevExtras, dictDevEntryUrl(word));
    if (!isRecord(extras) || isEmptyEnrichment(extras)) {
      if (offline()) return;
      extras = await ask(src.lookupFreeDictExtras, word);
    }
    if (isRecord(extras) && !isEmptyEnrichment(extras)) {
      store(word, extrasEntry(extras));
      return;
    }
    if (offline()) return;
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
