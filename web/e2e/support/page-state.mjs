// What the browser tests read back from a running page: the app's storage keys, the
// stored bank, and the toast.
//
//   import { BANK_KEY, readStoredBank, toastText } from '../support/page-state.mjs';
//   const page = await h.openApp({ localStorage: { [BANK_KEY]: '{}' } });
//   (await readStoredBank(page)).apple   // the record as the page stored it
//   await toastText(page)                // '单词已删除', or null while no toast is shown
//   await refuseBankWrites(page)         // from now on, storing the bank fails as when full

export const BANK_KEY = 'lmrl_u_local_bank_v1';
export const SETTINGS_KEY = 'lmrl_u_local_mine_v1';
export const STATS_KEY = 'lmrl_u_local_stats_v1';

/** The bank as stored in the browser's storage ({} when nothing is stored). */
export function readStoredBank(page) {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key) || '{}'), BANK_KEY);
}

/** From now on the page's storage refuses every bank (any account's), as a full storage
 * does; other keys are still written. */
export function refuseBankWrites(page) {
  return page.evaluate(() => {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (String(key).endsWith('bank_v1')) throw new DOMException('full', 'QuotaExceededError');
      return setItem.call(this, key, value);
    };
  });
}

/** The toast's text while it is shown, else null. */
/**
 * Resolves once the start-up record repairs have stored their flags. They store the bank
 * once when they fill in a record (a record without a tier list gets an empty one), so a
 * test that compares stored data, or reads records the repairs change, waits for them; on
 * a paused clock they would otherwise stop half-way and finish when the test moves time.
 */
export function repairsDone(page) {
  return page.waitForFunction(() => localStorage.getItem('lmrl_mig_v1') !== null);
}

export function toastText(page) {
  return page.evaluate(() => {
    const t = document.getElementById('toast');
    return t.classList.contains('show') ? t.querySelector('.toast-msg').textContent : null;
  });
}
