// Modal layers: the pop-ups over the page frame and the review overlay. While one is
// open, everything beside it is inert (not focusable, not clickable, hidden from
// assistive technology), Tab and Shift+Tab cycle through its own controls, Escape
// cancels it when it has a cancel, and on closing the focus goes back to where it was.
//
//   const modal = openModal(backdrop, { dialog: card, title, key: 'impop', onEscape, initialFocus });
//   ...
//   modal.close();            // releases the page behind and gives the focus back
//
// One layer of a kind at a time: opening a layer whose `key` is already open gives null,
// so a second activation of the same control never stacks a second pop-up.

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]';

// Open layers, the top one last. Only the top one takes Tab and Escape.
const layers = [];
let titleIds = 0;

/** Whether a layer with this key is open. */
export function isModalOpen(key) {
  return layers.some((layer) => layer.key === key);
}

/**
 * Makes every element beside `node` and beside each of its ancestors inert, except the
 * toast (its warnings must stay closable) and those matching `leave`. Gives the elements
 * it changed, for `releaseInert`.
 */
export function makeInertBehind(node, leave = null) {
  const changed = [];
  const body = node.ownerDocument.body;
  for (let at = node; at.parentElement && at !== body; at = at.parentElement) {
    for (const sibling of at.parentElement.children) {
      if (sibling === at || sibling.id === 'toast' || sibling.inert) continue;
      if (leave !== null && sibling.matches(leave)) continue;
      sibling.inert = true;
      changed.push(sibling);
    }
  }
  return changed;
}

export function releaseInert(changed) {
  for (const node of changed) node.inert = false;
}

function isShown(node) {
  return node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden';
}

function isTabStop(node) {
  return node.tabIndex >= 0 && !node.disabled && !node.closest('[inert]') && isShown(node);
}

/** The controls of `root` that Tab reaches, in document order. */
export function tabStops(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE)).filter(isTabStop);
}

/**
 * The first control of `root` that Tab reaches, or undefined: tabStops(root)[0] without
 * asking the layout of every control after it (a screen holds a whole queue of rows).
 */
export function firstTabStop(root) {
  for (const node of root.querySelectorAll(FOCUSABLE)) if (isTabStop(node)) return node;
  return undefined;
}

/** Focuses `node` when it can take the focus; gives whether it has it. */
export function focusIfPossible(node, { preventScroll = false } = {}) {
  if (!(node instanceof HTMLElement) || !node.isConnected || node.closest('[inert]')) return false;
  node.focus({ preventScroll });
  return node.ownerDocument.activeElement === node;
}

function onKeydown(ev) {
  const layer = layers[layers.length - 1];
  if (!layer) return;
  if (ev.key === 'Escape' && layer.onEscape) {
    ev.preventDefault();
    ev.stopPropagation();
    layer.onEscape();
    return;
  }
  if (ev.key !== 'Tab' || ev.ctrlKey || ev.metaKey || ev.altKey) return;
  const stops = tabStops(layer.root);
  const doc = layer.root.ownerDocument;
  if (stops.length === 0) {
    ev.preventDefault();
    return;
  }
  const at = stops.indexOf(doc.activeElement);
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (at < 0) {
    ev.preventDefault();
    (ev.shiftKey ? last : first).focus();
  } else if (ev.shiftKey && at === 0) {
    ev.preventDefault();
    last.focus();
  } else if (!ev.shiftKey && at === stops.length - 1) {
    ev.preventDefault();
    first.focus();
  }
}

let listening = null;
function listen(view) {
  if (listening === view) return;
  // Capture on the window: the layer sees Escape before any handler of the page behind.
  view.addEventListener('keydown', onKeydown, true);
  listening = view;
}

/**
 * Opens `root` (already in the document) as a modal layer.
 *   dialog        the element that carries the dialog role (default `root`); with
 *                 `role: null` the element's own role is left as it is
 *   title         the element naming the dialog (aria-labelledby) or a text (aria-label)
 *   key           the kind of layer; null when one of this kind is open already
 *   onEscape      called on Escape (omit when the layer has no cancel)
 *   initialFocus  the element to focus, or a function giving it (default: the first control)
 *   returnFocus   a function giving where the focus goes on closing when the element
 *                 focused before is gone
 *   leave         a selector of elements behind that are not made inert, because the
 *                 layer covers and hides them itself
 * Gives { close() } or null.
 */
export function openModal(root, { dialog = root, title, key = null, onEscape = null, initialFocus, returnFocus, role = 'dialog', leave = null } = {}) {
  if (key !== null && isModalOpen(key)) return null;
  const doc = root.ownerDocument;
  if (role) {
    dialog.setAttribute('role', role);
    dialog.setAttribute('aria-modal', 'true');
  }
  if (title instanceof Element) {
    if (!title.id) title.id = `modal-title-${++titleIds}`;
    dialog.setAttribute('aria-labelledby', title.id);
  } else if (typeof title === 'string' && title !== '') {
    dialog.setAttribute('aria-label', title);
  }
  const before = doc.activeElement instanceof HTMLElement && doc.activeElement !== doc.body
    && !root.contains(doc.activeElement) ? doc.activeElement : null;
  const layer = { root, key, onEscape, inert: makeInertBehind(root, leave) };
  layers.push(layer);
  listen(doc.defaultView);

  const target = typeof initialFocus === 'function' ? initialFocus() : initialFocus;
  if (!focusIfPossible(target)) {
    if (!focusIfPossible(firstTabStop(root))) {
      if (!dialog.hasAttribute('tabindex')) dialog.tabIndex = -1;
      dialog.focus();
    }
  }

  let closed = false;
  return {
    /**
     * Closes the layer: releases the page behind, removes `root` (unless `remove` is
     * false) and gives the focus back (unless `refocus` is false; then `giveFocusBack`
     * does it later with what this gives). Only a layer that still held the focus hands
     * it back: one closed while the learner had moved on leaves the focus where it is.
     */
    close({ remove = true, refocus = true } = {}) {
      if (closed) return { before: null, hadFocus: false };
      closed = true;
      const at = layers.indexOf(layer);
      if (at >= 0) layers.splice(at, 1);
      const active = doc.activeElement;
      // A click on the backdrop leaves the focus on the body: that counts as the layer's.
      const hadFocus = root.contains(active) || active === doc.body || active === null;
      releaseInert(layer.inert);
      if (remove) root.remove();
      else if (root.contains(active)) active.blur();
      if (refocus && hadFocus) giveFocusBack(before, returnFocus);
      return { before, hadFocus };
    },
  };
}

/**
 * Focuses `before` when it is still in the page and can take the focus; otherwise the
 * element `fallback(before)` gives.
 */
export function giveFocusBack(before, fallback) {
  // The element is where the learner left it: no scrolling to it.
  if (focusIfPossible(before, { preventScroll: true })) return;
  if (typeof fallback === 'function') focusIfPossible(fallback(before));
}
