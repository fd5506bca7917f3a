// What every page start does once, after the screens are installed: load the two
// built-in data files, count the day streak, write the date line, warn about a store
// that could not be loaded, and, once the data files are in, run the record repairs.
// Also the storage meter of the settings screen.
//
// The unload flush, the server probes and the record repairs live in their own
// modules; they are handed in as `steps` and each is left out when not given.
import * as store from '../data/store.js';
import { loadStats, saveStats, loadDictCache, loadUser, today, addDays, dayKey, isReservedWordKey } from '../data/records.js';
import { getBackend, getStorageLoadError, userKey } from '../data/storage.js';
import { showDataWarning } from '../data/desktop-bridge.js';
import { readEcdictBaseInSlices } from '../dict/ecdict-base.js';

export const APP_VERSION = '0.3.4';
export const APP_VERSION_LABEL = `v${APP_VERSION}`;

export const GRADE_LIST_URL = '/lumorel_grade_merged.json';
export const DICTIONARY_URL = '/lumorel_ecdict_subset.json';

/** The quota assumed when the platform tells none: 5 MiB. */
export const DEFAULT_QUOTA_BYTES = 5 * 1024 * 1024;

export const WEEKDAYS = Object.freeze(['周日', '周一', '周二', '周三', '周四', '周五', '周六']);

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** A parsed grade list as a word map without inherited or reserved keys. */
function toWordMap(parsed) {
  const map = Object.create(null);
  if (!isPlainObject(parsed)) return map;
  for (const key of Object.keys(parsed)) {
    if (!isReservedWordKey(key)) map[key] = parsed[key];
  }
  return map;
}

/** The parsed JSON body of `url`; an empty fallback for a non-OK status; undefined when it failed. */
async function fetchJson(fetchFn, url, emptyValue) {
  try {
    const res = await fetchFn(url);
    if (!res.ok) return emptyValue;
    return JSON.parse(await res.text());
  } catch (err) {
    console.warn(`[boot] 内置数据加载失败：${url}`, err);
    return undefined;
  }
}

/**
 * The dictionary base from `url` as a compact base (ecdict-base.js) read from the body's
 * bytes; an empty array for a non-OK status or a body that is not a JSON array.
 */
async function fetchDictionaryBase(fetchFn, url) {
  try {
    const res = await fetchFn(url);
    if (!res.ok) return [];
    const bytes = typeof res.arrayBuffer === 'function'
      ? new Uint8Array(await res.arrayBuffer())
      : new TextEncoder().encode(await res.text());
    const base = await readEcdictBaseInSlices(bytes);
    if (base === null) console.warn(`[boot] 内置数据加载失败：${url}`, new SyntaxError('not a JSON array'));
    return base ?? [];
  } catch (err) {
    console.warn(`[boot] 内置数据加载失败：${url}`, err);
    return [];
  }
}

/**
 * Loads both data files at once. Each stands on its own: a file that fails (network,
 * status or JSON) or has the wrong shape gives its empty value, and the other is kept.
 * The dictionary base is kept compact, as its bytes with its indexes (ecdict-base.js),
 * not as one parsed array. Never rejects.
 */
export async function loadDataFiles(fetchFn = globalThis.fetch) {
  const [grade, ecdict] = await Promise.all([
    fetchJson(fetchFn, GRADE_LIST_URL, {}),
    fetchDictionaryBase(fetchFn, DICTIONARY_URL),
  ]);
  return { overlay: toWordMap(grade), ecdict };
}

/**
 * The stats after a start on `day`: the streak unchanged on the same day, one more
 * the day after the last start, else 1; lastActiveDate becomes the day's key.
 */
export function nextStats(stats, day) {
  const todayKey = dayKey(day);
  const stored = Number.isFinite(stats?.streak) ? Math.max(0, Math.floor(stats.streak)) : 0;
  const last = stats?.lastActiveDate;
  let streak;
  if (last === todayKey) streak = stored;
  else if (last === dayKey(addDays(day, -1))) streak = stored + 1;
  else streak = 1;
  return { ...stats, streak, lastActiveDate: todayKey };
}

/** "9 月 20 日 · 周日" for a day value. */
export function todayLabel(day) {
  return `${day.getUTCMonth() + 1} 月 ${day.getUTCDate()} 日 · ${WEEKDAYS[day.getUTCDay()]}`;
}

/** Bytes as "N B", "N.N KB" or "N.NN MB". */
export function formatStoreSize(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(2)} MB`;
}

/** The meter's fill: used ÷ quota as a percentage with one decimal, at most 100. */
export function storeBarWidth(used, quota) {
  if (!(quota > 0)) return '0.0%';
  return `${Math.min(100, (used / quota) * 100).toFixed(1)}%`;
}

// The page's own records: each stored name with what stands for it when nothing is stored.
const USAGE_RECORDS = [
  ['bank_v1', () => store.bank],
  ['mine_v1', () => store.settings],
  ['stats_v1', loadStats],
  ['dictcache_v1', loadDictCache],
  ['user_v1', loadUser],
];

/**
 * Two bytes per character of the JSON forms of the page's own records. A stored record
 * is counted by its stored text, which the back end holds already (what the page keeps
 * is what it stored), so a large bank is not serialised again for the figure; a
 * record that is not stored counts by its JSON form.
 */
export function recordsUsageBytes(backend = getBackend()) {
  let chars = 0;
  for (const [name, current] of USAGE_RECORDS) {
    let text = null;
    try {
      text = backend.getItem(userKey(name));
    } catch {
      // counted by its JSON form below
    }
    chars += typeof text === 'string' ? text.length : (JSON.stringify(current()) ?? '').length;
  }
  return chars * 2;
}

/** { used, quota } from the platform's storage estimate, or from the records without one. */
export async function measureStorage(storage = globalThis.navigator?.storage) {
  let used = 0;
  let quota = DEFAULT_QUOTA_BYTES;
  try {
    if (storage && typeof storage.estimate === 'function') {
      const est = await storage.estimate();
      used = Number(est?.usage) || 0;
      quota = Number(est?.quota) || DEFAULT_QUOTA_BYTES;
    } else {
      used = recordsUsageBytes();
    }
  } catch {
    // the values stay as they were
  }
  return { used, quota };
}

/**
 * Starts the start-up tasks. `steps` (each optional) are provided by other modules:
 *   registerUnloadFlush(ctx)  sets up the page's last write before it goes away
 *   hydrateBank(ctx)          the record repairs; run once the data files are in
 *   startProbes(ctx)          the server probes
 */
export function installBootTasks(ctx, steps = {}) {
  // 1. Data files. bootReady always completes normally.
  ctx.bootReady = loadDataFiles()
    .then(({ overlay, ecdict }) => {
      ctx.BOOT_OVERLAY = overlay;
      ctx.BOOT_ECDICT = ecdict;
    })
    .catch(() => {});

  // 2. Day streak. A second start on the same day leaves the record as it is stored, and
  // storing it again would only rewrite the whole store file for nothing.
  const stored = loadStats();
  const stats = nextStats(stored, today());
  ctx.APP_STREAK = stats.streak;
  if (stats.streak !== stored.streak || stats.lastActiveDate !== stored.lastActiveDate) saveStats(stats);

  // 3. Date line.
  const dateLine = ctx.$('#todayDate');
  if (dateLine) dateLine.textContent = todayLabel(today());

  // 4. Unload flush.
  if (typeof steps.registerUnloadFlush === 'function') steps.registerUnloadFlush(ctx);

  // 5. Operations for other areas.
  ctx.fns.refreshStoreInfo = async () => {
    const { used, quota } = await measureStorage();
    const info = ctx.$('#storeInfo');
    if (info) info.textContent = `Lumorel · 占用 ${formatStoreSize(used)}`;
    const bar = ctx.$('#storeBar');
    if (bar) bar.style.width = storeBarWidth(used, quota);
  };
  if (typeof steps.hydrateBank === 'function') ctx.fns.hydrateBank = () => steps.hydrateBank(ctx);

  // 6. A store that could not be loaded: a warning that stays, and the banner.
  const loadError = getStorageLoadError();
  if (typeof loadError === 'string' && loadError !== '') {
    ctx.toast(`⚠ ${loadError}`, { kind: 'warn' });
    showDataWarning(loadError);
  }

  // 7. Record repairs once the data files are in; their failure ends them quietly.
  ctx.bootReady.then(() => {
    const hydrate = ctx.fns.hydrateBank;
    if (typeof hydrate === 'function') return hydrate();
    return undefined;
  }).catch(() => {});

  // 8. Server probes.
  if (typeof steps.startProbes === 'function') steps.startProbes(ctx);
}
