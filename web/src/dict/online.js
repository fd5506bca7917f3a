// The network side of the dictionary: bounded fetches, a page-lifetime JSON cache, the
// account server's lookup with its failure breaker, and one lookup and normaliser per
// online dictionary service. Nothing here throws to its caller: every failure is null (or,
// for a normaliser, whatever could be read), and nothing is logged.
import { apiUrl } from '../data/server-config.js';
import { serviceBase, DICT_SERVICES } from './services-config.js';

export const FETCH_TIMEOUT_MS = 4000;
export const JSON_CACHE_TTL_MS = 86_400_000;
export const SERVER_LOOKUP_TIMEOUT_MS = 4000;
export const SERVER_LOOKUP_MAX_FAILURES = 2;
/** Requests to one service in a row without any answer after which it counts as unreachable. */
export const UNREACHABLE_AFTER = 4;
/** How long a service then counts as unreachable before one more try is let through. */
export const UNREACHABLE_REST_MS = 60_000;

export const UAPI_FORM_KEYS = Object.freeze({
  复数: 'plural',
  第三人称单数: 'third',
  现在分词: 'ing',
  过去式: 'past',
  过去分词: 'done',
  比较级: 'er',
  最高级: 'est',
});

export const UAPI_EXAM_KEYS = Object.freeze({
  初中: 'zk',
  高中: 'gk',
  CET4: 'cet4',
  CET6: 'cet6',
  考研: 'ky',
  雅思: 'ielts',
  托福: 'toefl',
  GRE: 'gre',
});

export const DICTDEV_FORM_KEYS = Object.freeze({
  plural: 'plural',
  thirdPersonSingular: 'third',
  presentParticiple: 'ing',
  pastTense: 'past',
  pastParticiple: 'done',
  comparative: 'er',
  comparitive: 'er',
  superlative: 'est',
});

const FULLWIDTH_SEMICOLON = '\uFF1B';

// ---------------------------------------------------------------------------------------
// Reading untrusted answers: anything of the wrong type counts as absent.

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');
const list = (v) => (Array.isArray(v) ? v : []);
const records = (v) => list(v).filter(isRecord);
const texts = (v) => list(v).filter((s) => typeof s === 'string' && s !== '');
const ownValue = (table, key) => (typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : undefined);

function nonEmptyList(v) {
  return Array.isArray(v) && v.length > 0;
}

// ---------------------------------------------------------------------------------------
// Fetching

/**
 * A plain GET bounded by one abort timer that also covers reading the body, so a server
 * that sends its headers and then stalls cannot hold the caller. Gives a response whose
 * body is already in memory, whatever its status, or null on any failure or on abort.
 */
export async function fetchWithTimeout(url, timeout = FETCH_TIMEOUT_MS) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeout);
  try {
    const res = await fetch(url, { method: 'GET', credentials: 'omit', signal: controller.signal });
    const body = await res.arrayBuffer();
    return bufferedResponse(res, body);
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

function bufferedResponse(res, body) {
  const init = { status: res.status, statusText: res.statusText, headers: res.headers };
  // Statuses without a body (204, 304) must be rebuilt without one.
  const nullBody = res.status === 204 || res.status === 205 || res.status === 304;
  return new Response(nullBody ? null : body, init);
}

/**
 * The parsed JSON of a 2xx answer, or null for any other status or unreadable body.
 * `noteAnswered(bool)`, when given, learns whether any answer came at all.
 */
async function fetchJson(url, timeout, noteAnswered) {
  const res = await fetchWithTimeout(url, timeout);
  noteAnswered?.(res !== null);
  if (!res || res.status < 200 || res.status > 299) return null;
  try {
    return JSON.parse(await res.text());
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------
// Reachability of the online services
//
// Offline, every request fails at once, and a caller working through many words (the
// start-up prefetch) would otherwise make several failing requests per word. Each
// service is judged on its own, since a learner may reach some services and not others:
// its requests without any answer (no connection, no headers in time) are counted in a
// row, and once UNREACHABLE_AFTER of them came, that service counts as unreachable for
// UNREACHABLE_REST_MS and is passed over without a request. Any answer from it, whatever
// its status, ends that at once. After the rest its count stays where it was, so a single
// further failure starts its next rest.

/** service name -> { unanswered, until } */
const reachability = new Map();

function reachOf(service) {
  let r = reachability.get(service);
  if (!r) {
    r = { unanswered: 0, until: 0 };
    reachability.set(service, r);
  }
  return r;
}

function noteServiceAnswered(service, answered) {
  const r = reachOf(service);
  if (answered) {
    r.unanswered = 0;
    r.until = 0;
    return;
  }
  r.unanswered += 1;
  if (r.unanswered >= UNREACHABLE_AFTER) r.until = Date.now() + UNREACHABLE_REST_MS;
}

/** The service ("uapi", "ruseo", "dictdev", "free") whose address `url` is under, or null. */
export function serviceOfUrl(url) {
  const u = String(url);
  return DICT_SERVICES.find((service) => u.startsWith(serviceBase(service) + '/')) ?? null;
}

/** True while the one service counts as unreachable (see above). */
export function serviceUnreachable(service) {
  return Date.now() < (reachability.get(service)?.until ?? 0);
}

/** True while every online service counts as unreachable: then nothing is asked at all. */
export function servicesUnreachable() {
  return DICT_SERVICES.every(serviceUnreachable);
}

/** URL -> { at, p }: pending requests and answers that were not null. */
const jsonCache = new Map();

/**
 * The parsed JSON of a successful answer, or null. Concurrent calls for one URL share one
 * request; a good answer is reused for 24 h; a failure is dropped at once so the next call
 * asks again. A request to a service that counts as unreachable is not made: null.
 */
export function fetchJsonCached(url, timeout = FETCH_TIMEOUT_MS) {
  const now = Date.now();
  const cached = jsonCache.get(url);
  if (cached && now - cached.at < JSON_CACHE_TTL_MS) return cached.p;
  const service = serviceOfUrl(url);
  if (service !== null && serviceUnreachable(service)) return Promise.resolve(null);
  const entry = { at: now, p: null };
  const noteAnswered = service === null ? undefined : (answered) => noteServiceAnswered(service, answered);
  entry.p = fetchJson(url, timeout, noteAnswered).then((result) => {
    if (result === null && jsonCache.get(url) === entry) jsonCache.delete(url);
    return result;
  });
  jsonCache.set(url, entry);
  return entry.p;
}

// ---------------------------------------------------------------------------------------
// The account server's dictionary lookup

let serverLookupFailures = 0;

/**
 * The account server's answer for a word ({ found, info?, extra? }), or null. After two
 * failures in a row the server is not asked again for the page's life.
 */
export async function serverDictLookup(word, online = true) {
  if (serverLookupFailures >= SERVER_LOOKUP_MAX_FAILURES) return null;
  const path = '/api/v1/dictionary/lookup?word=' + encodeURIComponent(String(word)) +
    '&online=' + (online ? 'true' : 'false');
  let answer = null;
  try {
    answer = await fetchJson(apiUrl(path), SERVER_LOOKUP_TIMEOUT_MS);
  } catch {
    answer = null;
  }
  if (!isRecord(answer) || typeof answer.found !== 'boolean') {
    serverLookupFailures += 1;
    return null;
  }
  serverLookupFailures = 0;
  return answer;
}

// ---------------------------------------------------------------------------------------
// Service addresses

const enc = (word) => encodeURIComponent(String(word));
export const uapiLookupUrl = (word) => serviceBase('uapi') + '/api/v1/dictionary/lookup?word=' + enc(word);
export const ruseoLookupUrl = (word) => serviceBase('ruseo') + '/api/englishwords?word=' + enc(word);
export const dictDevEntryUrl = (word) => serviceBase('dictdev') + '/api/v2/entries/en/' + enc(word);
export const freeDictEntryUrl = (word) => serviceBase('free') + '/api/v1/entries/en/' + enc(word);

// ---------------------------------------------------------------------------------------
// The UAPI service

function splitUapiDefinitions(definitions) {
  const labels = [];
  const translations = [];
  for (const def of records(definitions)) {
    const meaning = text(def.meaning);
    const stop = meaning.indexOf('. ');
    if (stop > 0) {
      const label = meaning.slice(0, stop).trim();
      if (label && !labels.includes(label)) labels.push(label);
      translations.push(meaning.slice(stop + 2).trim() || meaning);
    } else {
      translations.push(meaning);
    }
  }
  return { pos: labels.join('/'), tr: translations.join(FULLWIDTH_SEMICOLON) };
}

function uapiForms(wordForms) {
  const forms = {};
  for (const f of records(wordForms)) {
    const key = ownValue(UAPI_FORM_KEYS, f.name);
    const value = text(f.value);
    if (key && value) forms[key] = value;
  }
  return forms;
}

function uapiExamKeys(tags) {
  return list(tags).map((tag) => ownValue(UAPI_EXAM_KEYS, tag)).filter(Boolean);
}

// The service names its audio by a path on its own address; a path is kept on that host
// even when it lacks its leading "/".
function uapiAudioUrl(path) {
  const p = text(path);
  if (!p) return undefined;
  return serviceBase('uapi') + (p.startsWith('/') ? p : '/' + p);
}

function uapiAudio(phonetics) {
  const audio = {};
  const uk = uapiAudioUrl(isRecord(phonetics?.uk) ? phonetics.uk.audio : '');
  const us = uapiAudioUrl(isRecord(phonetics?.us) ? phonetics.us.audio : '');
  if (uk) audio.uk = uk;
  if (us) audio.us = us;
  return audio;
}

function phoneticText(phonetics, side) {
  return isRecord(phonetics) && isRecord(phonetics[side]) ? text(phonetics[side].text) : '';
}

function sentenceWithTranslation(sentence, translation) {
  const s = text(sentence);
  const t = text(translation);
  return t ? `${s} / ${t}` : s;
}

function phrasesOf(items, phraseField, meaningField) {
  const out = [];
  for (const item of records(items)) {
    const p = text(item[phraseField]);
    if (!p) continue;
    const tr = text(item[meaningField]);
    out.push(tr ? { p, tr } : { p });
  }
  return out;
}

function examplesOf(items, sentenceField, translationField) {
  return records(items)
    .map((item) => sentenceWithTranslation(item[sentenceField], item[translationField]))
    .filter((s) => s !== '');
}

/** The normalised form of a UAPI `entry`. */
export function normalizeUapiEntry(entry) {
  const e = isRecord(entry) ? entry : {};
  const { pos, tr } = splitUapiDefinitions(e.definitions);
  const out = { src: 'uapi' };
  const ph = phoneticText(e.phonetics, 'us') || phoneticText(e.phonetics, 'uk');
  if (ph) out.ph = ph;
  out.pos = pos;
  out.tr = tr;
  const firstEnglish = records(e.english_definitions)[0];
  const en = firstEnglish ? text(firstEnglish.definition) : '';
  if (en) out.en = en;
  out.forms = uapiForms(e.word_forms);
  out.exam = uapiExamKeys(e.exam_tags);
  out.syn = records(e.synonyms).flatMap((s) => texts(s.words));
  out.phrases = phrasesOf(e.phrases, 'phrase', 'meaning');
  out.examples = examplesOf(e.examples, 'source', 'translation');
  out.audio = uapiAudio(e.phonetics);
  return out;
}

function uapiEntryAnswers(entry) {
  if (!isRecord(entry)) return false;
  if (entry.word || entry.phonetics) return true;
  return ['definitions', 'english_definitions', 'word_forms', 'exam_tags', 'phrases', 'synonyms', 'examples']
    .some((k) => nonEmptyList(entry[k]));
}

/** The UAPI service's normalised entry for a word, or null. */
export async function lookupUapi(word) {
  try {
    const answer = await fetchJsonCached(uapiLookupUrl(word));
    if (!isRecord(answer) || !uapiEntryAnswers(answer.entry)) return null;
    return normalizeUapiEntry(answer.entry);
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------
// The ruseo service

/** The normalised form of a ruseo `data` record. */
export function normalizeRuseoEntry(data) {
  const d = isRecord(data) ? data : {};
  const labels = [];
  const translations = [];
  for (const t of records(d.translations)) {
    const label = text(t.pos);
    if (label && !labels.includes(label)) labels.push(label);
    const cn = text(t.tran_cn);
    if (cn) translations.push(cn);
  }
  const out = { src: 'ruseo' };
  const ph = text(d.us_phone) || text(d.uk_phone);
  if (ph) out.ph = ph;
  out.pos = labels.join('/');
  out.tr = translations.join(FULLWIDTH_SEMICOLON);
  out.syn = records(d.synonyms).flatMap((s) => records(s.Hwds).map((h) => text(h.word)).filter(Boolean));
  out.phrases = phrasesOf(d.phrases, 'p_content', 'p_cn');
  out.relWords = records(d.rel_words).flatMap((r) => records(r.Hwds).map((h) => text(h.hwd)).filter(Boolean));
  out.examples = examplesOf(d.sentences, 's_content', 's_cn');
  const audio = {};
  if (text(d.uk_speech)) audio.uk = d.uk_speech;
  if (text(d.us_speech)) audio.us = d.us_speech;
  out.audio = audio;
  return out;
}

function ruseoDataAnswers(data) {
  if (!isRecord(data)) return false;
  if (data.word || data.uk_phone || data.us_phone) return true;
  return ['translations', 'rel_words', 'phrases', 'synonyms', 'sentences'].some((k) => nonEmptyList(data[k]));
}

/** The ruseo service's normalised entry for a word, or null. */
export async function lookupRuseo(word) {
  try {
    const answer = await fetchJsonCached(ruseoLookupUrl(word));
    if (!isRecord(answer) || !ruseoDataAnswers(answer.data)) return null;
    return normalizeRuseoEntry(answer.data);
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------
// The dictionaryapi and free dictionary services (enrichment extras)

function addTexts(set, values) {
  for (const v of texts(values)) set.add(v);
}

/** { examples (first 3), syn, ant, forms } from a dictionaryapi answer; a non-array is empty. */
export function normalizeDictDevEntries(answer) {
  const examples = new Set();
  const syn = new Set();
  const ant = new Set();
  const forms = {};
  for (const entry of records(answer)) {
    for (const meaning of records(entry.meanings)) {
      for (const def of records(meaning.definitions)) {
        if (text(def.example)) examples.add(def.example);
        addTexts(syn, def.synonyms);
        addTexts(ant, def.antonyms);
      }
      addTexts(syn, meaning.synonyms);
      addTexts(ant, meaning.antonyms);
    }
    for (const f of records(entry.forms)) {
      const key = ownValue(DICTDEV_FORM_KEYS, f.specification);
      const form = text(f.form);
      if (key && form && !Object.hasOwn(forms, key)) forms[key] = form;
    }
  }
  return { examples: [...examples].slice(0, 3), syn: [...syn], ant: [...ant], forms };
}

/** { examples (first 3), syn, ant, forms: {} } from the free dictionary service, or null. */
export async function lookupFreeDictExtras(word) {
  try {
    const answer = await fetchJsonCached(freeDictEntryUrl(word));
    if (!isRecord(answer)) return null;
    const examples = new Set();
    const syn = new Set();
    const ant = new Set();
    for (const entry of records(answer.entries)) {
      for (const sense of records(entry.senses)) {
        addTexts(examples, sense.examples);
        addTexts(syn, sense.synonyms);
        addTexts(ant, sense.antonyms);
      }
      addTexts(syn, entry.synonyms);
      addTexts(ant, entry.antonyms);
    }
    if (examples.size === 0 && syn.size === 0 && ant.size === 0) return null;
    return { examples: [...examples].slice(0, 3), syn: [...syn], ant: [...ant], forms: {} };
  } catch {
    return null;
  }
}
