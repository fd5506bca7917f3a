// Small DOM helpers shared by the screen areas. Text always goes in through
// textContent, so outside text is never parsed as markup.

/** A new element with an optional class name and text. */
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Just after a path separator that stands between two name characters.
const PATH_SEPARATOR_GAP = /(?<=[\p{L}\p{N}._~-][\\/])(?=[\p{L}\p{N}._~-])/u;

/**
 * Sets `text` as the node's text with a line-break opportunity (an empty <wbr>) after
 * each "/" or "\" between two names of a path, so a long path wraps at its separators
 * instead of inside a name. The node's textContent is `text` unchanged.
 */
export function setBreakableText(node, text) {
  const value = String(text);
  const parts = value.split(PATH_SEPARATOR_GAP);
  const doc = node.ownerDocument;
  if (parts.length < 2 || !doc || typeof node.replaceChildren !== 'function') {
    node.textContent = value;
    return;
  }
  node.replaceChildren(...parts.flatMap((part, i) => (i === 0 ? [part] : [doc.createElement('wbr'), part])));
}

/**
 * Makes the rows matching `rowSelector` inside `container` open on a click and, when
 * the row itself has the focus, on Enter or Space. `open` receives the row element.
 */
export function onRowActivate(container, rowSelector, open) {
  const rowOf = (ev) => (ev.target instanceof Element ? ev.target.closest(rowSelector) : null);
  container.addEventListener('click', (ev) => {
    const row = rowOf(ev);
    if (row && container.contains(row)) open(row);
  });
  container.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' && ev.key !== ' ') return;
    const row = rowOf(ev);
    if (!row || row !== ev.target) return;
    ev.preventDefault();
    // The key has opened the review; the review's own key handler must not see it.
    ev.stopPropagation();
    open(row);
  });
}

/**
 * Runs `action` on a click of `target` and, for an element acting as a button
 * (role "button" with a tabindex), on Enter or Space while it has the focus.
 */
export function onActivate(target, action) {
  target.addEventListener('click', () => action());
  target.addEventListener('keydown', (ev) => {
    if ((ev.key !== 'Enter' && ev.key !== ' ') || ev.target !== target) return;
    ev.preventDefault();
    action();
  });
}

/**
 * Makes `nodes` the children of `container`, in this order, touching only what differs:
 * children not among `nodes` go, the rest stay where they are unless the order moves
 * them. A node taken out of the document and put back is styled and laid out anew, which
 * for a screen of rows costs far more than building the rows.
 */
export function placeChildren(container, nodes) {
  const wanted = new Set(nodes);
  for (const child of Array.from(container.childNodes)) if (!wanted.has(child)) child.remove();
  let at = container.firstChild;
  for (const node of nodes) {
    if (node === at) at = at.nextSibling;
    else container.insertBefore(node, at);
  }
}
