// mountApp: builds the page's one AppContext, hands it to every area installer in a
// fixed order, wires the tab bar and draws the first screens.
//
// Installers run in this order (each area adds its import and its runInstaller line):
//   installDictLoader, installCardRenderer, installReviewController, installLibrary,
//   installTodayAndDash, installAddWord, installAccount, installMine, installBootTasks
// Each runs guarded: one that throws is logged with "[boot]" and the others still run,
// so a fault in one area does not leave the whole page dead.
//
// When mounting is over, the document element carries data-mounted="true" (the
// browser tests wait for it).
import { createAppContext, showScreen, installThemeSwitch } from './ctx.js';
import { installDictLoader } from '../dict/enrich.js';
import { installCardRenderer } from '../learn/card.js';
import { installReviewController } from '../learn/review.js';
import { installLibrary } from '../bank/library.js';
import { installTodayAndDash } from '../learn/today.js';
import { installAddWord } from '../bank/add.js';
import { installAccount } from '../account/screens.js';
import { installMine } from '../bank/mine.js';
import { installBootTasks } from './boot-tasks.js';
import { hydrateBank } from './repairs.js';
import { registerUnloadFlush, startProbes } from './probes.js';
import { firstTabStop, focusIfPossible } from './modal.js';

// The today ring is not drawn on its own first: renderTodayQueue draws it from the same
// pass over the bank that plans the day, so a start walks the bank's figures once for
// the ring and once for the dashboard, not twice for the ring.
const FIRST_RENDERS = ['syncThemeUI', 'renderKpis', 'renderTodayQueue'];

function guarded(label, fn) {
  const report = (err) => console.error(`[boot] ${label} 失败：`, err);
  try {
    const result = fn();
    // An installer that starts asynchronous work must not leave its failure unheard.
    if (result && typeof result.then === 'function') result.then(undefined, report);
    return true;
  } catch (err) {
    report(err);
    return false;
  }
}

/** Runs one area installer with the context; a throw is logged and gives false. */
export function runInstaller(ctx, installer) {
  return guarded(`安装 ${installer.name || 'installer'}`, () => installer(ctx));
}

// The start-up tasks with the steps other modules provide.
const BOOT_STEPS = { hydrateBank, registerUnloadFlush, startProbes };
function installStartupTasks(ctx) {
  return installBootTasks(ctx, BOOT_STEPS);
}

// At start the keyboard begins on the shown screen's first control (the first word of
// the today queue, or its empty state's button), not on the page body.
function focusFirstControl(ctx) {
  const active = document.activeElement;
  if (active && active !== document.body) return;
  const screen = ctx.$('.screen.is-active');
  if (screen) focusIfPossible(firstTabStop(screen), { preventScroll: true });
}

function installTabBar(ctx) {
  for (const tab of ctx.$$('.tab')) {
    tab.addEventListener('click', () => ctx.fns.show(tab.dataset.scr));
  }
}

export function mountApp() {
  const ctx = createAppContext();
  // Registered before the installers so an area may keep a reference to it.
  ctx.fns.show = (key) => showScreen(ctx, key);

  // Area installers, in order:
  runInstaller(ctx, installDictLoader);
  runInstaller(ctx, installCardRenderer);
  runInstaller(ctx, installReviewController);
  runInstaller(ctx, installLibrary);
  runInstaller(ctx, installTodayAndDash);
  runInstaller(ctx, installAddWord);
  runInstaller(ctx, installAccount);
  runInstaller(ctx, installMine);
  runInstaller(ctx, installStartupTasks);

  // The theme switch belongs to the settings screen; wiring it here as well (it wires
  // at most once) keeps it working whatever happened to that installer.
  guarded('安装 installThemeSwitch', () => installThemeSwitch(ctx));
  guarded('安装 installTabBar', () => installTabBar(ctx));

  for (const name of FIRST_RENDERS) {
    const fn = ctx.fns[name];
    if (typeof fn === 'function') guarded(name, () => fn());
  }
  guarded('focusFirstControl', () => focusFirstControl(ctx));
  console.log('%cLumorel 高保真原型', 'color:#0ea5e9;font-weight:700');
  document.documentElement.setAttribute('data-mounted', 'true');
}
