// A list that keeps in the document only the rows in view plus a margin, for lists of
// tens of thousands of rows. The container's top and bottom padding stand in for the
// rows above and below, so the container's children are exactly the drawn rows, in
// list order, and the scroll bar covers the whole list.
//
// Row heights may differ: each drawn row is measured and remembered by its key; rows
// never drawn count as the mean of those measured. When a measurement moves the rows
// above the view, the scroll position moves with them, so what is in view stays put.
//
// The margin around the view is drawn only while the list moves by less than the margin
// a frame (wheel, keys, a slow drag): at a faster pace the rows of the margin would be
// passed over before they were seen, so only the view is drawn, and the margin is drawn
// once scrolling pauses.

/** Extra distance drawn above and below the view, in px. */
export const WINDOW_MARGIN_PX = 800;
/** The view height assumed while the list is not laid out (its screen is hidden). */
export const UNLAID_VIEW_PX = 1000;
/** Row height assumed before any row has been measured, in px. */
export const FIRST_ROW_GUESS_PX = 80;
/** How long after the last scroll event the list counts as scrolling, in ms. */
export const SCROLL_IDLE_MS = 150;

/**
 * The first index i whose row ends below `y`, given `offsets` (offsets[i] is the top of
 * row i, offsets[n] the end of the list).
 */
export function rowAt(offsets, n, y) {
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * Keeps the rows of a list drawn around the view of `scroller` inside `container`.
 * `show(count, keyOf, create)` replaces the list: keyOf(i) gives row i's key (unique),
 * create(i) its element. `remove(i)` takes one row out, keyOf and create now
 * answering for the list without it. `update()` redraws the window after a scroll or a resize.
 * Elements of rows that stay in the window are kept as they are.
 */
export function createRowWindow(container, scroller) {
  const heights = new Map(); // key -> measured height, margin included
  let measuredSum = 0;
  let rowHeights = new Float64Array(0); // by index for the list shown; NaN until measured
  let count = 0;
  let keyOf = () => '';
  let create = () => null;
  let offsets = new Float64Array(1);
  let drawn = new Map(); // index -> element
  let first = 0;
  let last = 0;
  let width = -1;

  const guess = () => (heights.size > 0 ? measuredSum / heights.size : FIRST_ROW_GUESS_PX);

  function layOut() {
    const mean = guess();
    if (offsets.length !== count + 1) offsets = new Float64Array(count + 1);
    let y = 0;
    for (let i = 0; i < count; i++) {
      offsets[i] = y;
      const h = rowHeights[i];
      y += Number.isNaN(h) ? mean : h;
    }
    offsets[count] = y;
  }

  function remember(i, h) {
    rowHeights[i] = h;
    const key = keyOf(i);
    const old = heights.get(key);
    if (old === h) return false;
    if (old !== undefined) measuredSum -= old;
    heights.set(key, h);
    measuredSum += h;
    return true;
  }

  // Where the list starts inside the scrolled content (read once per list and width:
  // what stands above the list changes only when it is drawn again), and how much of
  // the list is in view.
  let listTop = null;
  function view() {
    const height = scroller.clientHeight;
    if (height === 0) return { top: 0, bottom: UNLAID_VIEW_PX };
    if (listTop === null) {
      listTop = container.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    }
    const top = scroller.scrollTop - listTop;
    return { top, bottom: top + height };
  }

  function place(from, to) {
    const next = new Map();
    const wanted = [];
    for (let i = from; i < to; i++) {
      const node = drawn.get(i) ?? create(i);
      next.set(i, node);
      wanted.push(node);
    }
    const keep = new Set(wanted);
    for (const node of [...container.children]) if (!keep.has(node)) node.remove();
    let cursor = container.firstElementChild;
    for (const node of wanted) {
      if (node === cursor) cursor = cursor.nextElementSibling;
      else container.insertBefore(node, cursor);
    }
    drawn = next;
    first = from;
    last = to;
    container.style.paddingTop = `${offsets[from]}px`;
    container.style.paddingBottom = `${offsets[count] - offsets[to]}px`;
  }

  // The space below a row, read from the first row measured at this width.
  let gap = null;

  // Measures the drawn rows not measured yet (one layout for all of them); gives whether
  // any height differed from what was assumed. Rows already measured keep their height
  // until the width changes, so a scroll frame reads only the rows it brought in.
  function measure() {
    const fresh = [];
    for (const [i, node] of drawn) if (Number.isNaN(rowHeights[i])) fresh.push([i, node]);
    if (fresh.length === 0) return false;
    if (gap === null) gap = parseFloat(getComputedStyle(fresh[0][1]).marginBottom) || 0;
    let changed = false;
    for (const [i, node] of fresh) {
      const h = node.offsetHeight + gap;
      if (h > 0 && remember(i, h)) changed = true;
    }
    return changed;
  }

  const range = (top, bottom, margin) =>
    [rowAt(offsets, count, top - margin), Math.min(count, rowAt(offsets, count, bottom + margin) + 1)];

  // Where the view began at the last update, and whether the list has moved by more
  // than the margin in one frame since scrolling began (then the margin is left out
  // until scrolling pauses).
  let lastTop = null;
  let fast = false;

  function update() {
    if (count === 0) {
      place(0, 0);
      return;
    }
    const w = container.clientWidth;
    // A hidden list (its screen left) has no width: that is no new width to measure at.
    if (w !== width && w > 0) {
      // Rows wrap differently at another width: measure them again.
      if (width !== -1) {
        heights.clear();
        measuredSum = 0;
        rowHeights.fill(NaN);
        layOut();
      }
      width = w;
      gap = null;
      listTop = null;
    }
    let { top, bottom } = view();
    if (lastTop !== null && Math.abs(top - lastTop) > WINDOW_MARGIN_PX) fast = true;
    lastTop = top;
    const margin = fast ? 0 : WINDOW_MARGIN_PX;
    // The row at the top of the view, and how far into it the view begins.
    const anchor = Math.min(rowAt(offsets, count, Math.max(0, top)), count - 1);
    const into = top - offsets[anchor];
    place(...range(top, bottom, margin));
    if (!measure()) return;
    layOut();
    if (scroller.clientHeight > 0 && top > 0) {
      const shift = offsets[anchor] + into - top;
      if (Math.abs(shift) >= 0.5) {
        scroller.scrollTop += shift;
        top += shift;
        bottom += shift;
        lastTop = top;
      }
    }
    place(...range(top, bottom, margin));
    // Rows that came in with the second placement are measured in the next frame.
    for (const i of drawn.keys()) {
      if (Number.isNaN(rowHeights[i])) {
        requestFrame();
        break;
      }
    }
  }

  function show(n, rowKey, rowElement) {
    count = n;
    keyOf = rowKey;
    create = rowElement;
    rowHeights = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      const h = heights.get(rowKey(i));
      rowHeights[i] = h === undefined ? NaN : h;
    }
    drawn = new Map();
    first = 0;
    last = 0;
    listTop = null;
    lastTop = null;
    container.replaceChildren();
    layOut();
    update();
  }

  /**
   * Takes row `at` out of the list shown, the other rows staying as they are: their
   * elements and measured heights are kept under their new indexes, and only a row
   * coming into the window is drawn, so a deletion does not build the window again.
   */
  function remove(at) {
    if (!Number.isInteger(at) || at < 0 || at >= count) return;
    count--;
    rowHeights.copyWithin(at, at + 1);
    rowHeights = rowHeights.subarray(0, count);
    const next = new Map();
    for (const [i, node] of drawn) {
      if (i === at) node.remove();
      else next.set(i > at ? i - 1 : i, node);
    }
    drawn = next;
    layOut();
    update();
  }

  /** Drops the list (the container is left to the caller). */
  function clear() {
    count = 0;
    drawn = new Map();
    first = 0;
    last = 0;
    container.style.paddingTop = '';
    container.style.paddingBottom = '';
  }

  // Scrolling redraws the window once per frame; meanwhile the container carries
  // "is-scrolling", which the styles use to keep rows passing the pointer still.
  let frame = 0;
  let idle = null;
  function requestFrame() {
    if (frame !== 0 || count === 0) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      if (count > 0) update();
    });
  }
  scroller.addEventListener('scroll', () => {
    if (idle === null) container.classList.add('is-scrolling');
    else clearTimeout(idle);
    idle = setTimeout(() => {
      idle = null;
      container.classList.remove('is-scrolling');
      if (fast) {
        // The margin left out while the list moved fast.
        fast = false;
        requestFrame();
      }
    }, SCROLL_IDLE_MS);
    requestFrame();
  }, { passive: true });
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(() => {
      if (count > 0 && scroller.clientHeight > 0) update();
    }).observe(scroller);
  }

  return { show, remove, update, clear, drawnRange: () => [first, last] };
}
