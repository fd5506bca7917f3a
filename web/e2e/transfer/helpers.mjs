// Shared set-up of the export and import browser tests: the app on the settings screen
// with stored data, every toast and page load of the tab recorded (they survive the
// reload after an import), downloads read back, and files chosen through the picker.
import { mkdtempSync, rmSync, writeFileSync, readFileSync, truncateSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBankHarness } from '../bank/helpers.mjs';
import { BANK_KEY, SETTINGS_KEY, STATS_KEY, repairsDone } from '../support/page-state.mjs';

export { storedRecord } from '../bank/helpers.mjs';
export { BANK_KEY, SETTINGS_KEY, STATS_KEY, readStoredBank, refuseBankWrites } from '../support/page-state.mjs';
export const DICT_KEY = 'lmrl_u_local_dictcache_v1';

/** The browser harness with its dictionary stand-in, and a scratch folder for files. */
export async function startTransferHarness() {
  const env = await startBankHarness();
  const dir = mkdtempSync(join(tmpdir(), 'lumorel-transfer-'));
  return {
    ...env,
    dir,
    /** Writes a file into the scratch folder; gives its path. */
    file(name, content) {
      const path = join(dir, name);
      writeFileSync(path, content);
      return path;
    },
    /** A file of `size` bytes that takes no space on disk (its bytes read as zeros). */
    sparseFile(name, size) {
      const path = join(dir, name);
      writeFileSync(path, '');
      truncateSync(path, size);
      return path;
    },
    close: async () => {
      await env.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Runs in the page before its scripts, on every load of the tab: counts the loads and
// keeps every toast text in the tab's session storage.
function recordToastsAndLoads() {
  sessionStorage.setItem('__loads', String(Number(sessionStorage.getItem('__loads') || 0) + 1));
  document.addEventListener('DOMContentLoaded', () => {
    const msg = document.querySelector('#toast .toast-msg');
    if (!msg) return;
    new MutationObserver(() => {
      const list = JSON.parse(sessionStorage.getItem('__toasts') || '[]');
      list.push(msg.textContent);
      sessionStorage.setItem('__toasts', JSON.stringify(list));
    }).observe(msg, { childList: true, characterData: true, subtree: true });
  });
}

/**
 * Opens the app with the given stored records on the settings screen. `init` is an
 * extra script run before the page's own (on every load).
 */
export async function openMine(env, { records = [], settings, stats, dictCache, init } = {}) {
  const bank = {};
  for (const r of records) bank[r.word] = r;
  const localStorage = { [BANK_KEY]: JSON.stringify(bank) };
  if (settings) localStorage[SETTINGS_KEY] = JSON.stringify(settings);
  if (stats) localStorage[STATS_KEY] = JSON.stringify(stats);
  if (dictCache) localStorage[DICT_KEY] = JSON.stringify(dictCache);
  const page = await env.h.newPage({
    localStorage,
    globals: { __LUMOREL_DICT_URLS: env.dict.urls, __LUMOREL_SERVER_URL: env.dict.serverUrl },
    init: recordToastsAndLoads,
  });
  if (init) await page.addInitScript(init);
  await page.goto(env.h.url);
  await env.h.waitForMount(page);
  await repairsDone(page);
  await page.click('.tab[data-scr="mine"]');
  await page.waitForSelector('#scr-mine.is-active');
  return page;
}

/** Every toast text shown in this tab so far, across reloads. */
export function toasts(page) {
  return page.evaluate(() => JSON.parse(sessionStorage.getItem('__toasts') || '[]'));
}

/**
 * Waits until the tab has shown `n` toasts; gives them all. `timeout` (ms) for work that
 * takes long on a loaded machine, such as inflating a file up to the import's cap.
 */
export async function waitForToasts(page, n = 1, { timeout } = {}) {
  await page.waitForFunction((count) => JSON.parse(sessionStorage.getItem('__toasts') || '[]').length >= count, n, { timeout });
  return toasts(page);
}

/** How many times the tab has loaded the page. */
export async function loads(page) {
  return Number(await page.evaluate(() => sessionStorage.getItem('__loads')));
}

/** The three stored records an import may change, as texts. */
export function storedRecords(page) {
  return page.evaluate((keys) => keys.map((k) => localStorage.getItem(k)), [BANK_KEY, SETTINGS_KEY, STATS_KEY, DICT_KEY]);
}

/** Clicks the export row and gives the download's file name and bytes. */
export async function exportByClick(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#exportBtn')]);
  const path = await download.path();
  return { name: download.suggestedFilename(), bytes: readFileSync(path) };
}

/** Fills the export password field as a person types. */
export async function typeExportPassword(page, password) {
  await page.fill('#encExportPass', password);
}

/** Clicks the import row and chooses the file at `path` in the picker. */
export async function chooseImportFile(page, path) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#importBtn')]);
  await chooser.setFiles(path);
}

/** The open pop-up's texts, or null. */
export function popup(page) {
  return page.evaluate(() => {
    const pop = document.querySelector('.phone > .impop');
    if (!pop) return null;
    return {
      title: pop.querySelector('.impop-title')?.textContent ?? null,
      hint: pop.querySelector('.impop-hint')?.textContent ?? null,
      sub: pop.querySelector('.impop-sub')?.textContent ?? null,
      err: pop.querySelector('.impop-err')?.textContent ?? null,
      buttons: [...pop.querySelectorAll('button')].map((b) => [b.className, b.textContent]),
    };
  });
}

/**
 * Clicks the open pop-up's backdrop near its top edge, far from the card: the card slides
 * in, so a point just above where it is drawn at first may be on it once it has arrived.
 */
export async function clickBackdrop(page) {
  const backdrop = await page.locator('.phone > .impop').boundingBox();
  await page.mouse.click(backdrop.x + backdrop.width / 2, backdrop.y + 8);
}
