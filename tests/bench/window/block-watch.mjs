// Page-side code of the window benchmarks: how long the page's thread was taken.

/**
 * Defines blockWatch() in a page script: it starts a chain of zero-delay timers and gives
 * a stop function, which ends the chain and gives the longest gap between two of them
 * (ms). The webview holds a chained timer back to 4 ms, so the chain leaves the page idle
 * most of the time. A chain of messages would keep the page's thread busy without a
 * pause: the script heap's collector, which does much of its work while the page idles,
 * then stops the page for hundreds of milliseconds, and the watch would report blocks
 * (and memory) of its own making.
 */
export const BLOCK_WATCH = String.raw`
function blockWatch() {
  let last = performance.now();
  let longest = 0;
  let on = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (on) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  return () => { on = false; return longest; };
}
`;
