// Page-side code of the window benchmarks: how long the page's thread was taken.

/**
 * Defines blockWatch() in a page script: it starts a chain of messages the window posts
 * to itself and gives a stop function, which ends the chain and gives the longest gap
 * between two of them (ms). The webview delivers these within the page's own process; a
 * MessageChannel's messages pass through another of its processes and wait whenever
 * that one is busy, which would count its delays as the page's.
 */
export const BLOCK_WATCH = String.raw`
function blockWatch() {
  const tag = 'bench:block-watch:' + Math.random();
  let last = performance.now();
  let longest = 0;
  let on = true;
  const onMessage = (event) => {
    if (event.source !== window || event.data !== tag) return;
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (on) window.postMessage(tag, '*');
    else window.removeEventListener('message', onMessage);
  };
  window.addEventListener('message', onMessage);
  window.postMessage(tag, '*');
  return () => { on = false; return longest; };
}
`;
