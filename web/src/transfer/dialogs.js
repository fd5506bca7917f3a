// The small pop-ups of export and import: a yes/no confirmation, a password prompt and
// the choice between overwrite and append. Each sits over the page frame on a backdrop
// whose click cancels it, and answers through a promise; answering removes it.
import { el } from '../frame/dom.js';

/** The page frame the pop-ups cover, or null. */
function pageFrame(doc) {
  return doc.querySelector('.phone');
}

/**
 * Opens a backdrop holding a card in the page frame. `build(card, answer)` fills the
 * card; `answer(value)` closes the pop-up and settles the promise. A click on the
 * backdrop outside the card answers `cancelValue`; with `escape`, so does Escape
 * anywhere in the window. Without a page frame the promise gives `cancelValue` at once.
 */
function openPopup(doc, { title, escape, cancelValue }, build) {
  const frame = pageFrame(doc);
  if (!frame) return Promise.resolve(cancelValue);
  return new Promise((resolve) => {
    const backdrop = el('div', 'impop');
    const card = el('div', 'impop-card');
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-modal', 'true');
    card.setAttribute('aria-label', title);
    backdrop.append(card);

    const view = doc.defaultView;
    let done = false;
    const onKey = (ev) => {
      if (ev.key !== 'Escape') return;
      ev.preventDefault();
      answer(cancelValue);
    };
    function answer(value) {
      if (done) return;
      done = true;
      if (escape) view.removeEventListener('keydown', onKey, true);
      backdrop.remove();
      resolve(value);
    }

    backdrop.addEventListener('click', (ev) => {
      if (ev.target === backdrop) answer(cancelValue);
    });
    if (escape) view.addEventListener('keydown', onKey, true);
    build(card, answer);
    frame.append(backdrop);
  });
}

function button(label, classes, onClick) {
  const b = el('button', `impop-btn ${classes}`, label);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

function heading(card, title, hint, hintClass = 'impop-hint') {
  card.append(el('div', 'impop-title', title));
  if (hint !== undefined && hint !== null && hint !== '') card.append(el('div', hintClass, hint));
}

/**
 * "确定" gives true; "取消", the backdrop and Escape give false. `labels` may name the
 * two buttons otherwise ({ ok, cancel }).
 */
export function confirmDialog(title, hint, doc = document, labels = {}) {
  return openPopup(doc, { title, escape: true, cancelValue: false }, (card, answer) => {
    heading(card, title, hint);
    const row = el('div', 'impop-row');
    row.append(
      button(labels.cancel ?? '取消', 'impop-cn', () => answer(false)),
      button(labels.ok ?? '确定', 'impop-ok', () => answer(true)),
    );
    card.append(row);
  });
}

/**
 * Asks for a password: gives the entered text, or null when cancelled ("取消", the
 * backdrop, Escape). An empty entry is refused in place with "请输入密码".
 */
export function promptPassword(title, hint, doc = document) {
  let input;
  const shown = openPopup(doc, { title, escape: true, cancelValue: null }, (card, answer) => {
    heading(card, title, hint);
    input = el('input', 'impop-pw');
    input.type = 'password';
    input.placeholder = '请输入密码';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.setAttribute('autocapitalize', 'off');
    input.setAttribute('aria-label', '密码');
    const err = el('div', 'impop-err', '');
    const submit = () => {
      if (input.value === '') {
        err.textContent = '请输入密码';
        input.focus();
        return;
      }
      answer(input.value);
    };
    input.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter') return;
      ev.preventDefault();
      submit();
    });
    const row = el('div', 'impop-row');
    row.append(button('取消', 'impop-cn', () => answer(null)), button('确认', 'impop-ok', submit));
    card.append(input, err, row);
  });
  if (input) {
    input.focus();
    input.select();
  }
  return shown;
}

/**
 * Asks how to import: "overwrite", "append", or null ("取消" or the backdrop).
 * `current` and `incoming` are the word counts of the bank and of the file.
 */
export function chooseImportMode(current, incoming, doc = document) {
  const title = '选择导入方式';
  return openPopup(doc, { title, escape: false, cancelValue: null }, (card, answer) => {
    heading(card, title, `当前词库 ${current} 词 · 文件含 ${incoming} 词`, 'impop-sub');
    card.append(
      button('覆盖导入（替换全部本地数据）', 'impop-ow', () => answer('overwrite')),
      button('追加导入（保留现有，仅加入新词）', 'impop-ap', () => answer('append')),
      button('取消', 'impop-cn', () => answer(null)),
    );
  });
}
