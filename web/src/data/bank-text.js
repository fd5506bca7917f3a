// The bank's stored text: exactly what JSON.stringify(bank) gives, built faster.
//
// JSON.stringify turns each day into text through Date.prototype.toJSON, a call out of
// the serialiser for every day of every record, and that was most of the cost of a
// large bank's text. Records are therefore serialised from shallow copies whose day
// fields and history days are already texts; everything else (days anywhere else
// included) is left to JSON.stringify.
//
// BankTextCache keeps each record's part of the text ("word":{...}) between saves, so
// a save after one answer serialises one record and joins the rest as they were.

const DAY_FIELDS = ['addedAt', 'lastReview', 'nextReview'];

// ISO texts by instant: a bank holds few distinct days, so most look-ups hit.
const isoByInstant = new Map();
const ISO_TEXTS_KEPT = 4096;

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

/** What Date.prototype.toJSON gives: the ISO text, or null for an invalid date. */
function dateJson(date) {
  const ms = date.getTime();
  if (!Number.isFinite(ms)) return null;
  let text = isoByInstant.get(ms);
  if (text === undefined) {
    if (isoByInstant.size >= ISO_TEXTS_KEPT) isoByInstant.clear();
    text = date.toISOString();
    isoByInstant.set(ms, text);
  }
  return text;
}

/** A history entry [day, feedback, ...] with its day as text (a copy), else the entry itself. */
function historyEntryJson(entry) {
  if (!Array.isArray(entry) || !(entry[0] instanceof Date)) return entry;
  const copy = entry.slice();
  copy[0] = dateJson(entry[0]);
  return copy;
}

/** Whether a record can go through the fast path: a plain object without its own JSON form. */
function isPlainRecord(record) {
  return isPlainObject(record) && typeof record.toJSON !== 'function';
}

/** A shallow copy of a plain record with its days as texts. */
function recordJson(record) {
  // The copy holds exactly the fields JSON.stringify would write (own, enumerable),
  // in their order, and reads each getter once.
  const copy = { ...record };
  for (const key of DAY_FIELDS) {
    if (Object.hasOwn(copy, key) && copy[key] instanceof Date) copy[key] = dateJson(copy[key]);
  }
  if (Object.hasOwn(copy, 'history') && Array.isArray(copy.history)) copy.history = copy.history.map(historyEntryJson);
  return copy;
}

/**
 * The part of the bank's text for one entry: "word":{...}, or the empty text when
 * JSON leaves the entry out (undefined, a function). Anything but a plain record is
 * serialised as a member of an object, so its toJSON sees the key as it would.
 */
function memberText(word, record) {
  if (isPlainRecord(record)) return JSON.stringify(word) + ':' + JSON.stringify(recordJson(record));
  return JSON.stringify({ [word]: record }).slice(1, -1);
}

/** The member change one entry is now: [word, valueJson], or [word] when JSON leaves it out. */
function memberChange(word, part) {
  const head = JSON.stringify(word) + ':';
  return part.startsWith(head) ? [word, part.slice(head.length)] : [word];
}

/**
 * The bank ready for JSON.stringify: a new object of word -> shallow copy of the record
 * with its days as texts, so that stringifying it (in any layout) gives the same text
 * as stringifying the bank itself, faster. Anything but a plain bank comes back as it is.
 */
export function bankForJson(bank) {
  if (!isPlainObject(bank) || typeof bank.toJSON === 'function') return bank;
  const ready = Object.create(null);
  for (const word of Object.keys(bank)) ready[word] = isPlainRecord(bank[word]) ? recordJson(bank[word]) : bank[word];
  return ready;
}

/** The JSON text of a bank (word -> record), the same text JSON.stringify(bank) gives. */
export function bankJson(bank) {
  if (!isPlainObject(bank) || typeof bank.toJSON === 'function') return JSON.stringify(bank);
  const parts = [];
  for (const word of Object.keys(bank)) {
    const part = memberText(word, bank[word]);
    if (part !== '') parts.push(part);
  }
  return '{' + parts.join(',') + '}';
}

/** Records per chunk of the kept text, on average. */
const CHUNK_RECORDS = 256;
/** No chunk holds more records than this, whatever the words. */
const MAX_CHUNK_RECORDS = 4 * CHUNK_RECORDS;

/**
 * Whether a chunk ends after this word: about one word in CHUNK_RECORDS, chosen by the
 * word itself (a hash of its characters). Chunks are thus cut where the words say, not
 * at fixed positions, so adding or removing one word changes only the chunk it is in.
 */
function endsChunk(word) {
  let h = 0x811c9dc5;
  for (let i = 0; i < word.length; i++) h = Math.imul(h ^ word.charCodeAt(i), 0x01000193);
  return ((h >>> 0) % CHUNK_RECORDS) === 0;
}

/**
 * The text of one bank, re-serialising only what changed since the last call. An
 * entry is serialised again when its word is named as changed, when the bank holds
 * another object under it than last time, or when it is new; words gone from the
 * bank are dropped. Records changed in place must be named (or everything forgotten
 * with `forget()`), since an unchanged object is taken to hold what it held.
 *
 * The records' parts are joined in chunks that end at words chosen by their hash (see
 * endsChunk), and the chunks are put together by concatenation, which the engines keep
 * as a rope without copying: a save after one answer, one added word or one deleted
 * word joins one chunk again, and whoever reads the text flattens it once.
 */
export class BankTextCache {
  constructor() {
    this.forget();
  }

  /** Drops every kept part (all words, or the given ones). */
  forget(words) {
    if (words === undefined) {
      this._bank = null;
      // word -> { word, record, part, ends, chunk }; `part` is a slice of its chunk's text once that is built.
      this._entries = new Map();
      // first word -> { entries, text, index } of the chunks last built.
      this._chunks = new Map();
      // Those chunks in order, and the texts the last text was joined from.
      this._chunkList = [];
      this._pieces = null;
      this._stored = null;
      // Whether _entries holds every word of _bank (see changedParts).
      this._complete = false;
      // Words whose records, primed, serialised otherwise than the stored text held them.
      this._revived = [];
      return;
    }
    for (const word of words) this._entries.delete(word);
  }

  /**
   * The member changes of `words` (named as changed, held or gone) as [word, valueJson]
   * puts and [word] deletes, serialising only those records; the kept parts follow. The
   * rest of the bank is taken to be as it was stored.
   */
  noteParts(bank, words) {
    const changes = [];
    const held = bank === this._bank;
    for (const word of new Set(words)) {
      if (typeof word !== 'string') continue;
      if (!Object.hasOwn(bank, word)) {
        changes.push([word]);
        if (held) this._entries.delete(word);
        continue;
      }
      const record = bank[word];
      const part = memberText(word, record);
      changes.push(memberChange(word, part));
      if (held) this._entries.set(word, { word, record, part, ends: endsChunk(word), chunk: null });
    }
    return changes;
  }

  /**
   * The member changes that make the bank's last text (every kept part) into the bank as
   * it is now, records changed in place included: every record is serialised again and
   * compared. Null when the kept parts do not cover this bank (not yet primed).
   */
  changedParts(bank) {
    if (bank !== this._bank || !this._complete) return null;
    const changes = [];
    const words = Object.keys(bank);
    for (const word of words) {
      const record = bank[word];
      const part = memberText(word, record);
      const entry = this._entries.get(word);
      if (entry !== undefined && entry.part === part) {
        entry.record = record;
        continue;
      }
      changes.push(memberChange(word, part));
      this._entries.set(word, { word, record, part, ends: endsChunk(word), chunk: null });
    }
    if (this._entries.size > words.length) {
      for (const word of [...this._entries.keys()]) {
        if (Object.hasOwn(bank, word)) continue;
        changes.push([word]);
        this._entries.delete(word);
      }
    }
    return changes;
  }

  /**
   * The texts the last text joined from, in order ("{", chunk texts, commas, "}"); they
   * split no surrogate pair between them. Null when the last text was not built here.
   */
  pieces() {
    return this._pieces;
  }

  /** The bank's text; `changed` lists words whose records changed in place. */
  text(bank, changed) {
    if (!isPlainObject(bank) || typeof bank.toJSON === 'function') {
      this.forget();
      return JSON.stringify(bank);
    }
    if (bank !== this._bank) this.forget();
    else if (changed !== undefined) this.forget(changed);

    const keys = Object.keys(bank);
    const chunks = new Map();
    const list = [];
    let run = [];
    const close = () => {
      let chunk = this._reuse(run);
      if (!chunk) {
        chunk = { entries: run, text: joinChunk(run), index: 0 };
        for (const entry of run) entry.chunk = chunk;
      }
      chunk.index = list.length;
      chunks.set(keyOf(run), chunk);
      list.push(chunk);
      run = [];
    };
    for (let i = 0; i < keys.length; i++) {
      const word = keys[i];
      const record = bank[word];
      let entry = this._entries.get(word);
      if (entry === undefined || entry.record !== record) {
        entry = { word, record, part: memberText(word, record), ends: endsChunk(word), chunk: null };
        this._entries.set(word, entry);
      }
      run.push(entry);
      if (entry.ends || run.length === MAX_CHUNK_RECORDS) close();
    }
    if (run.length) close();
    if (this._entries.size > keys.length) {
      for (const word of this._entries.keys()) if (!Object.hasOwn(bank, word)) this._entries.delete(word);
    }
    this._bank = bank;
    this._chunks = chunks;
    this._chunkList = list;
    this._complete = true;
    return this._assemble();
  }

  /**
   * The bank's text when the one change since the last text is that `word`, which the
   * bank held then and holds now, is under another record object: only that word's chunk
   * is joined again, so the cost does not grow with the bank. Anything else (another
   * bank, a word new or gone) takes the full pass of text().
   */
  textAfterReplacing(bank, word) {
    const entry = bank === this._bank ? this._entries.get(word) : undefined;
    const chunk = entry?.chunk;
    if (!chunk || this._chunkList[chunk.index] !== chunk || !Object.hasOwn(bank, word)) return this.text(bank, [word]);
    const record = bank[word];
    const fresh = { word, record, part: memberText(word, record), ends: entry.ends, chunk: null };
    this._entries.set(word, fresh);
    const entries = chunk.entries.map((e) => (e === entry ? fresh : e));
    const rebuilt = { entries, text: joinChunk(entries), index: chunk.index };
    for (const e of entries) e.chunk = rebuilt;
    this._chunks.set(keyOf(entries), rebuilt);
    this._chunkList[chunk.index] = rebuilt;
    return this._assemble();
  }

  /** The text of the chunks in order, kept as a rope of them, and the list of its pieces. */
  _assemble() {
    const pieces = ['{'];
    let text = '{';
    for (const chunk of this._chunkList) {
      if (chunk.text === '') continue;
      if (pieces.length > 1) {
        pieces.push(',');
        text += ',';
      }
      pieces.push(chunk.text);
      text += chunk.text;
    }
    pieces.push('}');
    this._pieces = pieces;
    return text + '}';
  }

  /**
   * Notes `text` as the stored text `bank` was just read from. Priming that bank then
   * takes every record's part, and every chunk's text, as a slice of this text wherever
   * the record serialises to exactly what is there: the engine shares the characters, so
   * the bank's text is held once, not once as stored and once again in chunks.
   */
  noteStored(bank, text, changed = null) {
    this.forget();
    if (typeof text === 'string') this._stored = { bank, text, changed };
  }

  /**
   * Serialises the bank's records and joins their chunks ahead of the first save, a
   * chunk at a time with `pause` awaited between chunks, so that the first save after a
   * load does not serialise every record at once. The bank may change meanwhile: the
   * next text() walks the bank as it is then and reuses only what still matches.
   */
  async prime(bank, pause) {
    if (!isPlainObject(bank) || typeof bank.toJSON === 'function' || this._bank === bank) return;
    const stored = this._stored?.bank === bank ? new StoredText(this._stored.text) : null;
    // Words whose records were changed over the stored text since it was written: their
    // stored parts are stale, so they are neither looked for nor taken as revived.
    const changed = this._stored?.bank === bank ? this._stored.changed : null;
    this.forget();
    this._bank = bank;
    const keys = Object.keys(bank);
    let run = [];
    const close = () => {
      const chunk = { entries: run, text: stored?.chunkText(run) ?? joinChunk(run), index: -1 };
      for (const entry of run) entry.chunk = chunk;
      this._chunks.set(keyOf(run), chunk);
      run = [];
    };
    for (let i = 0; i < keys.length; i++) {
      // A save since the priming began has taken over: stop here.
      if (this._bank !== bank || this._chunkList.length > 0) return;
      const word = keys[i];
      if (!Object.hasOwn(bank, word)) continue;
      const record = bank[word];
      const part = memberText(word, record);
      const looked = stored !== null && stored.text !== null && !changed?.has(word);
      const found = looked ? stored.find(part) : null;
      // A record that serialises otherwise than it was stored (revived with a default); once
      // the stored text is given up, nothing more can be told.
      if (looked && found === null && stored.text !== null) this._revived.push(word);
      const entry = { word, record, part: found ?? part, ends: endsChunk(word), chunk: null };
      this._entries.set(word, entry);
      run.push(entry);
      if (entry.ends || run.length === MAX_CHUNK_RECORDS) {
        close();
        await pause();
      }
    }
    if (this._bank !== bank || this._chunkList.length > 0) return;
    if (run.length) close();
    this._complete = true;
  }

  /**
   * The words of the bank last primed whose records serialise otherwise than they were
   * stored (revived with a default, stored in an older form), given once.
   */
  takeRevived() {
    const words = this._revived;
    this._revived = [];
    return words;
  }

  /** The chunk built last time for exactly these entries, in this order, if there is one. */
  _reuse(run) {
    const old = this._chunks.get(keyOf(run));
    if (!old || old.entries.length !== run.length) return null;
    for (let i = 0; i < run.length; i++) if (old.entries[i] !== run[i]) return null;
    return old;
  }
}

/** How far past where the last found part ended the next one is looked for. */
const STORED_SEARCH_CHARS = 65536;
/** Parts missed in a row before the stored text is given up. */
const STORED_MISSES_KEPT = 16;

/**
 * The stored text of a bank, walked in step with the bank's records while they are
 * primed: a part found in it is handed out as a slice of it (the same characters), and
 * a chunk whose parts lie one after the other, a comma between each, gets its text as
 * one slice too. A record that serialises otherwise than it was stored (revived with a
 * default, say) is simply not found, and the walk picks up again at the next one found.
 */
class StoredText {
  constructor(text) {
    this.text = text;
    // Where the next part is looked for first: after the opening brace.
    this.at = 1;
    // Where each part of the chunk being primed was found (-1: not found), in order.
    this.starts = [];
    this.misses = 0;
  }

  /** A slice of the stored text equal to `part`, or null when it is not found there. */
  find(part) {
    const text = this.text;
    if (part === '') return null;
    let start = this.at;
    if (text === null || !text.startsWith(part, start)) {
      const found = text === null ? -1 : text.slice(start, start + STORED_SEARCH_CHARS + part.length).indexOf(part);
      if (found < 0) {
        // A text stored in another form matches nowhere: it is given up after a few misses.
        if (++this.misses >= STORED_MISSES_KEPT) this.text = null;
        this.starts.push(-1);
        return null;
      }
      start += found;
    }
    this.misses = 0;
    this.at = start + part.length + 1;
    this.starts.push(start);
    return text.slice(start, start + part.length);
  }

  /**
   * The text of the chunk whose parts were just looked for (the run's entries, in
   * order) as one slice of the stored text when they lie there in a row, a comma between
   * each; else null.
   */
  chunkText(run) {
    const starts = this.starts;
    this.starts = [];
    const live = run.filter((entry) => entry.part !== '');
    if (this.text === null || live.length === 0 || starts.length !== live.length) return null;
    let end = starts[0];
    for (let i = 0; i < live.length; i++) {
      if (starts[i] < 0) return null;
      if (i > 0 && (starts[i] !== end + 1 || this.text.charCodeAt(end) !== 0x2c)) return null;
      end = starts[i] + live[i].part.length;
    }
    return this.text.slice(starts[0], end);
  }
}

// A chunk is found again by its first word (its entries are then compared one by one).
const keyOf = (run) => run[0].word;

// The parts of the entries joined by commas (left-out entries skipped). Each part then
// becomes a slice of the joined text, so the engine shares its characters instead of
// holding every record's text twice.
function joinChunk(entries) {
  const live = entries.filter((entry) => entry.part !== '');
  const text = live.map((entry) => entry.part).join(',');
  let at = 0;
  for (const entry of live) {
    const end = at + entry.part.length;
    entry.part = text.slice(at, end);
    at = end + 1;
  }
  return text;
}
