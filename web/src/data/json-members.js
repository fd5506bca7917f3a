// The members of a JSON object text, worked on without parsing the values: a large
// record (the bank, the enrichment cache) is kept as its stored text plus the member
// changes made since (put or delete of one word), and its whole text is made again only
// when it is needed, by laying those changes over the stored members.
//
// Work is done as steps of a generator, so the same code runs at once (runSteps) or a
// slice at a time with pauses for the event loop (runStepsSliced).

/** Members scanned between two pause points. */
const MEMBERS_PER_STEP = 512;

function isSpace(code) {
  return code === 32 || code === 9 || code === 10 || code === 13;
}

function skipSpace(text, at) {
  while (at < text.length && isSpace(text.charCodeAt(at))) at++;
  return at;
}

/** Where the JSON string that opens at `at` (a quote) ends: just past its closing quote. */
function stringEnd(text, at) {
  let from = at + 1;
  for (;;) {
    const quote = text.indexOf('"', from);
    if (quote < 0) throw new SyntaxError('unterminated string');
    let slashes = 0;
    for (let b = quote - 1; text.charCodeAt(b) === 92; b--) slashes++;
    if (slashes % 2 === 0) return quote + 1;
    from = quote + 1;
  }
}

/** Where the JSON value that starts at `at` ends. */
function valueEnd(text, at) {
  const first = text.charCodeAt(at);
  if (first === 34) return stringEnd(text, at);
  if (first === 123 || first === 91) {
    let depth = 0;
    for (let i = at; i < text.length;) {
      const c = text.charCodeAt(i);
      if (c === 34) {
        i = stringEnd(text, i);
        continue;
      }
      if (c === 123 || c === 91) depth++;
      else if (c === 125 || c === 93) {
        depth--;
        if (depth === 0) return i + 1;
      }
      i++;
    }
    throw new SyntaxError('unterminated value');
  }
  // A number, true, false or null: up to the next separator.
  let i = at;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === 44 || c === 125 || c === 93 || isSpace(c)) break;
    i++;
  }
  if (i === at) throw new SyntaxError('missing value');
  return i;
}

function keyOf(text, start, end) {
  const raw = text.slice(start + 1, end - 1);
  return raw.includes('\\') ? JSON.parse(text.slice(start, end)) : raw;
}

/**
 * Steps that read the members of an object text into `members` (key -> value text, a
 * slice of `text`), in order; a repeated key keeps its first place and its last value,
 * as JSON.parse does. Gives false when the text is not a JSON object.
 */
function* readMembers(text, members) {
  let at = skipSpace(text, 0);
  if (text.charCodeAt(at) !== 123) return false;
  at = skipSpace(text, at + 1);
  if (text.charCodeAt(at) === 125) return skipSpace(text, at + 1) === text.length;
  for (let n = 1; ; n++) {
    if (text.charCodeAt(at) !== 34) return false;
    const keyEnd = stringEnd(text, at);
    const key = keyOf(text, at, keyEnd);
    at = skipSpace(text, keyEnd);
    if (text.charCodeAt(at) !== 58) return false;
    const start = skipSpace(text, at + 1);
    const end = valueEnd(text, start);
    members.set(key, text.slice(start, end));
    at = skipSpace(text, end);
    const c = text.charCodeAt(at);
    if (c === 125) return skipSpace(text, at + 1) === text.length;
    if (c !== 44) return false;
    at = skipSpace(text, at + 1);
    if (n % MEMBERS_PER_STEP === 0) yield;
  }
}

/**
 * Steps giving the pieces of the object text that `base` becomes once `ops` are laid over
 * its members in order: [key, valueText] puts (an existing member keeps its place, a new
 * one goes last), [key] deletes. A base that is not a JSON object counts as {} (what a
 * reader of it gets). The pieces join to the text; runs of members are joined already.
 */
export function* mergeMemberSteps(base, ops) {
  const members = new Map();
  let ok = false;
  try {
    if (typeof base === 'string') ok = yield* readMembers(base, members);
  } catch {
    ok = false;
  }
  if (!ok) members.clear();
  for (const op of ops) {
    if (op.length > 1) members.set(op[0], op[1]);
    else members.delete(op[0]);
  }
  yield;
  const pieces = ['{'];
  let run = [];
  let n = 0;
  for (const [key, value] of members) {
    run.push((n === 0 ? '' : ',') + JSON.stringify(key) + ':' + value);
    if (++n % MEMBERS_PER_STEP === 0) {
      pieces.push(run.join(''));
      run = [];
      yield;
    }
  }
  if (run.length) pieces.push(run.join(''));
  pieces.push('}');
  return pieces;
}

/** Runs steps to their end at once and gives their result. */
export function runSteps(steps) {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/** Runs steps, awaiting `pause` between them, and gives their result. */
export async function runStepsSliced(steps, pause) {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    await pause();
  }
}

/** The text `base` becomes with `ops` laid over it (see mergeMemberSteps), made at once. */
export function mergeMembers(base, ops) {
  return runSteps(mergeMemberSteps(base, ops)).join('');
}
