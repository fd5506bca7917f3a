// The members of a JSON object text, worked on without parsing the values: a large
// record (the bank, the enrichment cache) is kept as its stored text plus the member
// changes made since (put or delete of one word), and its whole text is made again only
// when it is needed, by laying those changes over the stored members.
//
// Work is done as steps of a generator, so the same code runs at once (runSteps) or a
// slice at a time with pauses for the event loop (runStepsSliced).

/**
 * Members scanned between two pause points, and per piece of a merged text: about 170,000
 * characters of a word bank, a millisecond or two of work in a slow engine.
 */
const MEMBERS_PER_STEP = 128;

function isSpace(code) {
  return code === 32 || code === 9 || code === 10 || code === 13;
}

function skipSpace(text, at) {
  while (at < text.length && isSpace(text.charCodeAt(at))) at++;
  return at;
}

/** What stringEnd and valueEnd give when the text ends before the string or value does. */
const CUT = -1;

/** Where the JSON string that opens at `at` (a quote) ends: just past its closing quote. */
function stringEnd(text, at) {
  let from = at + 1;
  for (;;) {
    const quote = text.indexOf('"', from);
    if (quote < 0) return CUT;
    let slashes = 0;
    for (let b = quote - 1; text.charCodeAt(b) === 92; b--) slashes++;
    if (slashes % 2 === 0) return quote + 1;
    from = quote + 1;
  }
}

/**
 * Where the JSON value that starts at `at` ends. A number, true, false or null that
 * reaches the end of the text may go on past it, so it counts as cut there too.
 */
function valueEnd(text, at) {
  const first = text.charCodeAt(at);
  if (first === 34) return stringEnd(text, at);
  if (first === 123 || first === 91) {
    let depth = 0;
    for (let i = at; i < text.length;) {
      const c = text.charCodeAt(i);
      if (c === 34) {
        i = stringEnd(text, i);
        if (i === CUT) return CUT;
        continue;
      }
      if (c === 123 || c === 91) depth++;
      else if (c === 125 || c === 93) {
        depth--;
        if (depth === 0) return i + 1;
      }
      i++;
    }
    return CUT;
  }
  // A number, true, false or null: up to the next separator.
  let i = at;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === 44 || c === 125 || c === 93 || isSpace(c)) break;
    i++;
  }
  if (i === at) throw new SyntaxError('missing value');
  return i === text.length ? CUT : i;
}

function keyOf(text, start, end) {
  const raw = text.slice(start + 1, end - 1);
  return raw.includes('\\') ? JSON.parse(text.slice(start, end)) : raw;
}

/**
 * The member whose key opens at `at` (a non-space character): { key, value, end }, `end`
 * just past its value; false when the text is no member there; CUT when it ends first.
 */
function memberAt(text, at) {
  if (text.charCodeAt(at) !== 34) return false;
  const keyEnd = stringEnd(text, at);
  if (keyEnd === CUT) return CUT;
  const colon = skipSpace(text, keyEnd);
  if (colon === text.length) return CUT;
  if (text.charCodeAt(colon) !== 58) return false;
  const start = skipSpace(text, colon + 1);
  if (start === text.length) return CUT;
  const end = valueEnd(text, start);
  if (end === CUT) return CUT;
  return { key: keyOf(text, at, keyEnd), value: text.slice(start, end), end };
}

/**
 * Steps that read the members of the object text that `pieces` (a list of texts) join to
 * into `members` (key -> value text, a slice of a piece), in order; a repeated key keeps
 * its first place and its last value, as JSON.parse does. Gives false when the text is not
 * a JSON object. The pieces are read one after another and never joined: only a member
 * cut between two pieces is read from what is left of the one joined to the next, so no
 * step handles more than about a piece, however long the whole text is.
 */
function* readMembers(pieces, members) {
  let text = '';
  let next = 0;
  // The text from `from` on with the next piece after it (with `rest`, every piece left);
  // false when no piece is left.
  const more = (from, rest = false) => {
    if (next === pieces.length) return false;
    const end = rest ? pieces.length : next + 1;
    const added = end === next + 1 ? pieces[next] : pieces.slice(next, end).join('');
    text = from < text.length ? text.slice(from) + added : added;
    next = end;
    return true;
  };
  // The first character at or after `from` that is not space, in this piece or the next ones; -1 at the end.
  const nonSpace = (from) => {
    let at = skipSpace(text, from);
    while (at === text.length) {
      if (!more(at)) return -1;
      at = skipSpace(text, 0);
    }
    return at;
  };
  let at = nonSpace(0);
  if (at < 0 || text.charCodeAt(at) !== 123) return false;
  at = nonSpace(at + 1);
  if (at < 0) return false;
  if (text.charCodeAt(at) !== 125) {
    for (let n = 1; ; n++) {
      let member = memberAt(text, at);
      // A member cut again after the next piece is a long one: the rest is joined at
      // once, rather than read again from its start after each piece.
      for (let tries = 0; member === CUT; tries++) {
        if (!more(at, tries > 0)) return false;
        at = 0;
        member = memberAt(text, at);
      }
      if (!member) return false;
      members.set(member.key, member.value);
      at = nonSpace(member.end);
      if (at < 0) return false;
      const c = text.charCodeAt(at);
      if (c === 125) break;
      if (c !== 44) return false;
      at = nonSpace(at + 1);
      if (at < 0) return false;
      if (n % MEMBERS_PER_STEP === 0) yield;
    }
  }
  // Nothing but space after the closing brace.
  return nonSpace(at + 1) < 0;
}

/**
 * Steps giving the pieces of the object text that `base` becomes once `ops` are laid over
 * its members in order: [key, valueText] puts (an existing member keeps its place, a new
 * one goes last), [key] deletes. `base` is a text or a list of texts that join to it (read
 * without joining them). A base that is not a JSON object counts as {} (what a reader of
 * it gets). The pieces join to the text; runs of members are joined already.
 */
export function* mergeMemberSteps(base, ops) {
  const members = new Map();
  let ok = false;
  try {
    const pieces = typeof base === 'string' ? [base] : Array.isArray(base) ? base : null;
    if (pieces) ok = yield* readMembers(pieces, members);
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
