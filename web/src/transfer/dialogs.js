// The small pop-ups of export and import: a yes/no confirmation, a password prompt and
// the choice between overwrite and append. Each is a modal dialog over the page frame
// (frame/modal.js) on a backdrop whose click cancels it, and answers through a promise;
// answering removes it. One is open at a time: asking again while one is open answers
// the cancel value at once, so a repeated key press never stacks a second one.
import { el } from '../frame/dom.js';
import { openModal, isModalOpen } from '../frame/modal.js';

const LAYER_KEY = 'impop';

/** The page frame the pop-ups cover, or null. */
function pageFrame(doc) {
  return doc.querySelector('.phone');
}

/**
 * Opens a backdrop holding a dialog card in the page frame. `build(card, answer)` fills
 * the card and may give the element to focus first; `answer(value)` closes the pop-up
 * and settles the promise. A click on the backdrop outside the card and Escape answer
 * `cancelValue`. Without a page frame, or while another of these is open, the promise
 * gives `cancelValue` at once.
 */
function openPopup(doc, { cancelValue }, build) {
  const frame = pageFrame(doc);
  if (!frame || isModalOpen(LAYER_KEY)) return Promise.resolve(cancelValue);
  return new Promise((resolve) => {
    const backdrop = el('div', 'impop');
    const card = el('div', 'impop-card');
    backdrop.append(card);

    let done = false;
    let modal = null;
    function answer(value) {
      if (done) return;
      done = true;
      modal?.close();
      backdrop.remove();
      resolve(value);
    }

    backdrop.addEventListener('click', (ev) => {
      if (ev.target === backdrop) answer(cancelValue);
    });
    const { title, describedBy, focus } = build(card, answer);
    if (describedBy) {
      describedBy.id ||= `impop-desc-${++describedIds}`;
      card.setAttribute('aria-describedby', describedBy.id);
    }
    frame.append(backdrop);
    modal = openModal(backdrop, {
      dialog: card, title, key: LAYER_KEY, initialFocus: focus, onEscape: () => answer(cancelValue),
    });
  });
}
let describedIds = 0;

function button(label, classes, onClick) {
  const b = el('button', `impop-btn ${classes}`, label);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

/** Adds the title and the optional hint; gives the title and the hint elements. */
function heading(card, title, hint, hintClass = 'impop-hint') {
  const titleEl = el('div', 'impop-title', title);
  card.append(titleEl);
  let hintEl = null;
  if (hint !== undefined && hint !== null && hint !== '') {
    hintEl = el('div', hintClass, hint);
    card.append(hintEl);
  }
  return { title: titleEl, describedBy: hintEl };
}

/**
 * "确定" gives true; "取消", the backdrop and Escape give false. The focus starts on
 * "取消": Enter pressed at once keeps things as they are. `labels` may name the two
 * buttons otherwise ({ ok, cancel }).
 */
export function confirmDialog(title, hint, doc = document, labels = {}) {
  return openPopup(doc, { cancelValue: false }, (card, answer) => {
    const named = heading(card, title, hint);
    const row = el('div', 'impop-row');
    const cancel = button(labels.cancel ?? '取消', 'impop-cn', () => answer(false));
    row.append(cancel, button(labels.ok ?? '确定', 'impop-ok', () => answer(true)));
    card.append(row);
    return { ...named, focus: cancel };
  });
}

/**
 * Asks for a password: gives the entered text, or null when cancelled ("取消", the
 * backdrop, Escape). An empty entry is refused in place with "请输入密码".
 */
export function promptPassword(title, hint, doc = document) {
  let input;
  const shown = openPopup(doc, { cancelValue: null }, (card, answer) => {
    const named = heading(card, title, hint);
    input = el('input', 'impop-pw');
    input.type = 'password';
    input.placeholder = '请输入密码';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.setAttribute('autocapitalize', 'off');
    input.setAttribute('aria-label', '密码');
    const err = el('div', 'impop-err', '');
    // Read out when it appears, and tied to the field it is about.
    err.setAttribute('role', 'alert');
    err.id = `impop-err-${++describedIds}`;
    input.setAttribute('aria-describedby', err.id);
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
    return { ...named, focus: input };
  });
  if (input?.isConnected) input.select();
  return shown;
}

/**
 * Asks how to import: "overwrite", "append", or null ("取消", the backdrop or Escape).
 * `current` and `incoming` are the word counts of the bank and of the file. The focus
 * starts on "取消", away from the choice that replaces everything.
 */
export function chooseImportMode(current, incoming, doc = document) {
  const title = '选择导入方式';
  return openPopup(doc, { cancelValue: null }, (card, answer) => {
    const named = heading(card, title, `当前词库 ${current} 词 · 文件含 ${incoming} 词`, 'impop-sub');
    const cancel = button('取消', 'impop-cn', () => answer(null));
    card.append(
      button('覆盖导入（替换全部本地数据）', 'impop-ow', () => answer('overwrite')),
      button('追加导入（保留现有，仅加入新词）', 'impop-ap', () => answer('append')),
      cancel,
    );
    return { ...named, focus: cancel };
  });
}
