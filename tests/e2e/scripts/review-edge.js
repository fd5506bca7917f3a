// Runs in the program's page (the test observer's script, the body of an async function):
// puts two due words in the bank, waits for the test to say that the window has its size
// (the file lumorel/edge-go), then opens the review overlay in each state the test looks
// at: the quiz, the library's word viewer, the quiz in the dark theme. For each, once its
// motion is over and a frame is painted, it writes lumorel/edge-<n>.json (where the frame
// and the overlay are, in window pixels) and waits for the test's lumorel/edge-<n>.done.
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (test, ms = 120000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out');
    await sleep(25);
  }
};
const $ = (s) => document.querySelector(s);
const fs = await import('/src/shell/fs.js');
const { BaseDirectory } = await import('/src/shell/path.js');
const inData = { baseDir: BaseDirectory.AppData };

await until(() => document.documentElement.dataset.mounted === 'true');
const storage = await import('/src/data/storage.js');
await storage.getBackend().ready();
const store = await import('/src/data/store.js');
const records = await import('/src/data/records.js');
const day = records.today().toISOString();
['apple', 'water'].forEach((word, i) => store.upsertWord(word, records.normalizeWordRecord({
  word, addedAt: day, updatedAt: Date.now() + i, userOrder: i, familiarity: 2, introduced: true, lastReview: day,
  nextReview: day, history: [], struggleCount: 0, consecutiveCorrect: 0, consecutiveForgotten: 0, escalated: false,
  wordLevel: 3, bookStage: 3, gap: 0, exam: 'cet4', ex: [], syn: [], ant: [], phrase: false, exchange: '', forms: {},
  tr: `${word} 的释义`, pos: 'n',
})));
await until(() => fs.exists('lumorel/edge-go', inData));

// Every animation and transition of the page at its end, then a frame painted.
const still = async () => {
  await until(() => document.getAnimations().every((a) => a.playState !== 'running' && a.playState !== 'pending'));
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0))));
};
const rect = (el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
};
const closeReview = async () => {
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await until(() => !$('#scr-review').classList.contains('is-open'));
};
const showTab = async (key) => {
  $(`.tab[data-scr="${key}"]`).click();
  await until(() => $(`#scr-${key}.is-active`));
};
const openQuiz = async () => {
  await showTab('library');
  await showTab('today');
  (await until(() => $('#todayQueue [data-key]'))).click();
  await until(() => $('#scr-review.is-open'));
};

const states = [
  ['quiz', openQuiz],
  ['viewer', async () => {
    await closeReview();
    await showTab('library');
    (await until(() => $('#libList .lib-row'))).click();
    await until(() => $('#scr-review.is-open #rvLibNext'));
  }],
  ['quiz-dark', async () => {
    await closeReview();
    $('#themeBtn').click();
    await openQuiz();
  }],
];
const seen = [];
for (const [index, [name, open]] of states.entries()) {
  await open();
  await still();
  const at = { name, phone: rect($('.phone')), review: rect($('#scr-review')), window: [innerWidth, innerHeight] };
  seen.push(at);
  await fs.writeTextFile(`lumorel/edge-${index}.json`, JSON.stringify(at), inData);
  await until(() => fs.exists(`lumorel/edge-${index}.done`, inData));
}
return JSON.stringify({ seen });
