// Runs in the program's page, put ahead of a page script that defines $, sleep, until
// and painted (page-session.js, the benchmark's journal page).
//
// answerCards(n, paceMs, onEach) answers `n` quiz cards, one every `paceMs`, and gives
// each answer's time from the answer key until the next card (or the summary) is
// painted. Sessions restart from the today queue as they end, the way a learner goes
// on: 返回 on the summary, the today tab, a row of the queue, each its own input with a
// painted frame before the next, so no task of the loop holds two of them.
async function answerCards(n, paceMs, onEach) {
  const key = (k) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  const queueRow = '#todayQueue [data-section="due"], #todayQueue [data-section="esc"], #todayQueue [data-section="new"]';
  $('.tab[data-scr="today"]').click();
  await painted();
  const times = [];
  const begin = performance.now();
  for (let i = 0; i < n; i++) {
    if ($('#rvDone')) {
      $('#rvDone').click();
      await painted();
    }
    if (!$('#scr-review').classList.contains('is-open')) {
      $('.tab[data-scr="today"]').click();
      await painted();
      const row = await until(() => $(queueRow), 10000);
      if (!row) break;
      row.click();
      await until(() => $('#scr-review').classList.contains('is-open'));
      await painted();
    }
    key('x');
    await painted();
    // One answer a pace, whatever the answers before cost.
    const at = begin + i * paceMs;
    if (performance.now() < at) await sleep(at - performance.now());
    const cnt = $('#rvCnt').textContent;
    const t0 = performance.now();
    key('3');
    await until(() => $('#rvCnt').textContent !== cnt || $('.rv-stage .summary') || $('#rvDone'), 30000);
    await painted();
    times.push(performance.now() - t0);
    await onEach?.(i);
  }
  if ($('#rvClose')) $('#rvClose').click();
  return times;
}
