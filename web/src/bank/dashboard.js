// The dashboard: key figures of the whole bank, the familiarity chart of introduced
// words and the average familiarity. `bankStats` is also what the today screen's
// progress ring reads.
import * as store from '../data/store.js';
import { el } from '../frame/dom.js';

export const LEVELS = Object.freeze([0, 1, 2, 3, 4, 5]);
const TOP_LEVEL = LEVELS[LEVELS.length - 1];

/**
 * A record's familiarity as a whole level 0..5: numbers and numeric texts are taken,
 * fractions cut down, anything else counts as 0. Every figure of the dashboard and the
 * today rows read familiarity through this, so a damaged record can neither show NaN
 * nor push a share past 100 %.
 */
export function familiarityLevel(record) {
  const raw = record !== null && typeof record === 'object' ? record.familiarity : undefined;
  const n = typeof raw === 'number' ? raw : typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : NaN;
  if (!Number.isFinite(n)) return 0;
  return Math.min(TOP_LEVEL, Math.max(0, Math.floor(n)));
}

const isIntroduced = (record) => record !== null && typeof record === 'object' && record.introduced === true;
const isEscalated = (record) => record !== null && typeof record === 'object' && record.escalated === true;

/**
 * Figures of a list of records (not rounded):
 *   total, retentionRate (mean level of introduced words as a share of L5, percent),
 *   reviewCompleteRate (share of words introduced, percent), famDist (introduced words
 *   per level L0..L5), escalatedCount, masteredCount (words at or above `masteredAt`,
 *   introduced or not) and avgFamiliarity (mean level of all words).
 */
export function bankStats(records, masteredAt = TOP_LEVEL) {
  const list = Array.isArray(records) ? records : [];
  const famDist = [0, 0, 0, 0, 0, 0];
  let introduced = 0;
  let introducedSum = 0;
  let allSum = 0;
  let escalatedCount = 0;
  let masteredCount = 0;
  for (const record of list) {
    const level = familiarityLevel(record);
    allSum += level;
    if (level >= masteredAt) masteredCount++;
    if (isEscalated(record)) escalatedCount++;
    if (isIntroduced(record)) {
      introduced++;
      introducedSum += level;
      famDist[level]++;
    }
  }
  const total = list.length;
  return {
    total,
    retentionRate: introduced > 0 ? (introducedSum / introduced / TOP_LEVEL) * 100 : 0,
    reviewCompleteRate: total > 0 ? (introduced / total) * 100 : 0,
    famDist,
    escalatedCount,
    masteredCount,
    avgFamiliarity: total > 0 ? allSum / total : 0,
  };
}

/** The chart's columns: count, bar (height 0, target in data-h) and level label. */
function chartColumns(famDist) {
  const max = Math.max(1, ...famDist);
  return LEVELS.map((level) => {
    const col = el('div', 'col');
    const bar = el('div', 'bar');
    bar.style.background = `var(--L${level})`;
    bar.style.height = '0';
    bar.dataset.h = `${Math.round((famDist[level] / max) * 100)}%`;
    col.append(el('span', 'ct', String(famDist[level])), bar, el('span', 'lv', `L${level}`));
    return col;
  });
}

function averageBlock(avg, total) {
  const fill = Math.round(Math.min(100, (avg / TOP_LEVEL) * 100));
  const head = el('div');
  const num = el('span', 'avg-num', avg.toFixed(1));
  num.style.cssText = 'font-size:30px;font-weight:600;color:var(--ink)';
  const unit = el('span', 'avg-unit', ' / 5 平均熟练度');
  unit.style.cssText = 'font-size:13px;color:var(--ink-soft)';
  head.append(num, unit);

  const track = el('div', 'avg-track');
  track.style.cssText = 'height:8px;border-radius:999px;background:var(--surface-2);overflow:hidden';
  const filled = el('div', 'avg-fill');
  filled.style.cssText = 'height:100%;border-radius:999px;background:linear-gradient(90deg,var(--f1-strong),var(--f2-strong))';
  filled.style.width = `${fill}%`;
  track.append(filled);

  const caption = el('div', 'avg-cap', `全部 ${total} 词的熟悉度均值（L0 生疏 → L5 已掌握）`);
  caption.style.cssText = 'font-size:12px;color:var(--ink-faint);margin-top:6px';
  return [head, track, caption];
}

/** Gives every chart bar its target height, after a style flush so the height transition runs. */
export function growBars(chart) {
  if (!chart) return;
  const bars = chart.querySelectorAll('.bar');
  if (bars.length === 0) return;
  void chart.offsetHeight; // the 0 heights must be laid out before they change
  for (const bar of bars) bar.style.height = bar.dataset.h || '0';
}

/** Registers renderKpis and makes the bars grow each time the dashboard becomes active. */
export function installDashboard(ctx) {
  const section = ctx.$('#scr-dash');
  const isActive = () => !!section && section.classList.contains('is-active');

  function setText(id, text) {
    const node = ctx.$(`#${id}`);
    if (node) node.textContent = text;
  }

  function renderKpis() {
    const s = bankStats(Object.values(store.bank), ctx.MASTERED_FAM);
    setText('kpiRet', `${Math.round(s.retentionRate)}%`);
    setText('kpiDone', `${Math.round(s.reviewCompleteRate)}%`);
    setText('kpiEsc', String(s.escalatedCount));
    setText('kpiStreak', `${ctx.APP_STREAK} 天`);
    setText('kpiTotal', String(s.total));
    setText('kpiMastered', String(s.masteredCount));
    const chart = ctx.$('#dist');
    if (chart) chart.replaceChildren(...chartColumns(s.famDist));
    const avg = ctx.$('#avgMastery');
    if (avg) avg.replaceChildren(...averageBlock(s.avgFamiliarity, s.total));
    // Redrawn while already on screen (no class change follows): grow at once.
    if (isActive()) queueMicrotask(() => growBars(ctx.$('#dist')));
  }

  if (section && typeof MutationObserver === 'function') {
    new MutationObserver(() => {
      if (isActive()) growBars(ctx.$('#dist'));
    }).observe(section, { attributes: true, attributeFilter: ['class'] });
  }
  ctx.fns.renderKpis = renderKpis;
}
