// Word resolution: one headword becomes one ResolveResult, tried tier by tier: the grade
// word list (L1), the built-in dictionary base (L2), and only when both miss the account
// server's lookup, then the four online services. The candidates are folded by a fixed
// merge rule, the translation is cleaned, and a short base translation may replace a long
// one. resolveWord never throws.
import {
  fetchJsonCached,
  lookupUapi,
  lookupRuseo,
  dictDevEntryUrl,
  freeDictEntryUrl,
} from './online.js';
import { isReservedWordKey } from '../data/records.js';

const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const nonEmptyText = (v) => typeof v === 'string' && v !== '';


// ---------------------------------------------------------------------------------------
// Uncountable nouns

const UNCOUNTABLE_TEXT =
  'absence.access.accommodation.adulthood.advertising.advice.age.aggression.agriculture.aid.' +
  'air.alcohol.anger.anxiety.applause.arithmetic.art.assistance.asthma.athletics.atmosphere.' +
  'attention.bacon.baggage.ballet.beauty.beef.behavior.behaviour.biology.blood.botany.bravery.' +
  'bread.butter.calm.camping.cancer.carbon.cardboard.cash.cement.chalk.chaos.charity.cheese.' +
  'chess.childhood.clothing.coal.coffee.comfort.commerce.communication.compassion.competence.' +
  'competition.comprehension.concentration.conduct.confidence.confidentiality.confusion.' +
  'consciousness.consent.convenience.cookery.corruption.cotton.countryside.courage.cream.' +
  'credibility.crime.crockery.cruelty.curiosity.currency.cutlery.damage.dancing.danger.' +
  'darkness.debris.decoration.delight.democracy.depression.dessert.destiny.determination.' +
  'dignity.dirt.discipline.discontent.distinction.distribution.diversity.doctrine.doubt.' +
  'driving.drought.dust.earth.ease.economics.education.efficiency.effort.electricity.' +
  'electronics.embarrassment.emotion.emphasis.employment.endurance.energy.engagement.' +
  'engineering.english.enjoyment.entertainment.enthusiasm.environment.envy.equality.equipment.' +
  'essence.ethics.evidence.evil.evolution.excellence.excitement.existence.expense.expertise.' +
  'exposure.expression.extravagance.failure.faith.fame.fashion.fatigue.fear.feedback.fertility.' +
  'fiction.finance.first aid.fitness.flesh.flour.flu.fluency.fog.folklore.football.forgiveness.' +
  'fortune.freedom.french.friction.friendship.fuel.fun.furniture.garbage.garlic.gas.gasoline.' +
  'generosity.genetics.genius.geography.geology.gladness.glory.gold.golf.gossip.governance.' +
  'grammar.grass.gratitude.gravity.grief.ground.growth.guidance.guilt.gymnastics.happiness.' +
  'hardship.hardware.harm.hate.hatred.health.heat.height.help.heritage.heroism.history.' +
  'homework.honesty.honey.hope.horror.hospitality.hostility.housework.housing.humour.hunger.' +
  'hurry.hydrogen.hygiene.ice.ice cream.idealism.illness.imagination.importance.impulse.' +
  'independence.industry.inequality.inflation.information.infrastructure.injury.injustice.' +
  'innocence.insurance.intelligence.interference.intimacy.iron.irony.jam.jealousy.jewellery.' +
  'jewelry.joy.judo.justice.kindness.knowledge.labour.lack.laughter.lava.leadership.leather.' +
  'leisure.length.lightning.linguistics.literature.litter.livestock.logic.loneliness.love.luck.' +
  'luggage.machinery.magic.magnetism.mail.management.mankind.marble.marriage.mathematics.' +
  'mayonnaise.meaning.measles.meat.mercy.metal.methane.milk.misery.mist.moisture.money.' +
  'moonlight.motherhood.motivation.mud.music.mystery.nature.navigation.news.nitrogen.nonsense.' +
  'nourishment.novelty.nurture.nutrition.obedience.obesity.offence.oil.opposition.oxygen.pain.' +
  'parking.passion.pasta.patience.pay.peace.peel.pepper.perfume.permission.petrol.philosophy.' +
  'photography.physics.plastic.pleasure.poetry.pollution.pork.poverty.power.praise.precision.' +
  'preference.prejudice.presence.pressure.pride.privacy.probability.produce.production.' +
  'productivity.progress.prominence.pronunciation.proof.propaganda.prosperity.protection.' +
  'psychology.publicity.punctuation.purity.quality.quantity.quartz.racism.rage.rain.reality.' +
  'reasoning.recognition.recreation.reduction.refinement.refreshment.refuge.regret.rejection.' +
  'relaxation.reliability.relief.religion.remainder.removal.research.resistance.respect.rest.' +
  'retirement.revenge.rhythm.rice.righteousness.romance.rubbish.rum.safety.salad.salt.sand.' +
  'satire.satisfaction.sauce.scaffolding.scenery.seafood.seaside.secrecy.security.sense.sewing.' +
  'sex.shame.shelter.shock.shopping.sightseeing.silence.silver.simplicity.slavery.sleep.smoke.' +
  'smoking.snow.soap.software.soil.sorrow.soup.spaghetti.speech.speed.spelling.spite.stability.' +
  'status.steam.steel.stigma.stone.strain.stream.strength.stress.stuff.stupidity.substance.' +
  'success.sugar.sunshine.supervision.support.surgery.survival.swimming.symmetry.syntax.talent.' +
  'tea.teaching.technology.temper.temperature.tenderness.tennis.tension.therapy.thickness.' +
  'thirst.thought.thunder.timber.toast.tolerance.toothpaste.tourism.tradition.traffic.training.' +
  'tranquility.transport.transportation.travel.trouble.trust.truth.turbulence.understanding.' +
  'underwear.unemployment.unity.usage.validity.vapour.veal.vegetarianism.vegetation.vengeance.' +
  'ventilation.vinegar.violence.vision.vitality.vocabulary.warmth.waste.water.wealth.weather.' +
  'weight.welfare.wheat.whiskey.width.wildlife.wind.wine.wisdom.wood.wool.work.workload.worry.' +
  'worth.writing.yeast.yoga.youth.zinc.zoology';

/** Lower-case nouns treated as uncountable (two of them are two-word phrases). */
export const UNCOUNTABLE_NOUNS = new Set(UNCOUNTABLE_TEXT.split('.'));

/** True when the word's key form is a built-in uncountable noun. */
export function isUncountable(word) {
  return UNCOUNTABLE_NOUNS.has(normalizeHeadword(word));
}

// ---------------------------------------------------------------------------------------
// Local tiers

const FULLWIDTH_ASCII = /[\uFF01-\uFF5E]/g;

/** The key form of a headword: trimmed, lower-cased, full-width ASCII folded to ASCII. */
export function normalizeHeadword(text) {
  if (typeof text !== 'string') return '';
  return text
    .trim()
    .toLowerCase()
    .replace(FULLWIDTH_ASCII, (c) => String.fromCharCode(c.charCodeAt(0) - 0xfee0));
}

/** Tier L1: the grade word list, keyed by the word lower-cased and nothing else. */
export function lookupOverlay(word, overlay) {
  if (typeof word !== 'string' || !isRecord(overlay)) return null;
  const key = word.toLowerCase();
  if (isReservedWordKey(key) || !Object.hasOwn(overlay, key)) return null;
  const entry = overlay[key];
  return isRecord(entry) ? { ...entry, src: 'overlay' } : null;
}

// A found entry is handed out as a copy, its forms and tier included, so a caller that
// changes the result cannot change the shared dictionary base.
function copyEcdictEntry(entry) {
  const out = {};
  for (const key of Object.keys(entry)) {
    if (key === 'sw' || key === '__proto__') continue;
    const v = entry[key];
    out[key] = Array.isArray(v) ? [...v] : isRecord(v) ? { ...v } : v;
  }
  out.src = 'ecdict';
  return out;
}

// Nearly every headword of the base is already plain lower-case ASCII and so its own key;
// skipping normalizeHeadword for those makes the index build markedly cheaper.
const ALREADY_KEY_FORM = /^[a-z0-9'.\-]*$/;

/** The L2 index key of a base entry's `sw` text; '' for one that is never indexed. */
export function ecdictKeyOf(sw) {
  const key = ALREADY_KEY_FORM.test(sw) ? sw : normalizeHeadword(sw);
  return isReservedWordKey(key) ? '' : key;
}

/**
 * Builds the L2 index over an array of base entries (first entry wins per key) and gives
 * the asynchronous lookup for resolveWord's `ecdict` option. A compact base
 * (ecdict-base.js) carries its index already and is looked up through it.
 */
export function makeEcdictLookup(entries) {
  if (entries !== null && typeof entries === 'object' && typeof entries.entryForKey === 'function') {
    return compactLookup(entries);
  }
  const index = new Map();
  if (Array.isArray(entries)) {
    for (const entry of entries) {
      if (!isRecord(entry) || typeof entry.sw !== 'string') continue;
      const key = ecdictKeyOf(entry.sw);
      if (key === '' || index.has(key)) continue;
      index.set(key, entry);
    }
  }
  return async function ecdictLookup(word) {
    const key = normalizeHeadword(word);
    const entry = isReservedWordKey(key) ? undefined : index.get(key);
    return entry ? copyEcdictEntry(entry) : null;
  };
}

function compactLookup(base) {
  return async function ecdictLookup(word) {
    const key = normalizeHeadword(word);
    const entry = isReservedWordKey(key) ? null : base.entryForKey(key);
    return isRecord(entry) ? copyEcdictEntry(entry) : null;
  };
}

const sharedLookups = new WeakMap();

/**
 * The lookup over `entries`, built once per loaded array: the base holds tens of
 * thousands of entries, so every caller over the same array shares one index.
 */
export function sharedEcdictLookup(entries) {
  if (entries === null || typeof entries !== 'object') return makeEcdictLookup(entries);
  let lookup = sharedLookups.get(entries);
  if (!lookup) {
    lookup = makeEcdictLookup(entries);
    sharedLookups.set(entries, lookup);
  }
  return lookup;
}

// ---------------------------------------------------------------------------------------
// Merge and clean-up

const FIRST_WINS = new Set(['ph', 'pos', 'tr', 'en', 'src']);

/**
 * A new record: `merged` with the candidate's fields folded in. ph, pos, tr, en and src
 * keep the first value; every other field takes the latest. Null, absent and blank texts
 * are skipped; arrays and objects are taken as they are, also when empty.
 */
export function mergeCandidate(merged, candidate) {
  const copy = isRecord(merged) ? { ...merged } : {};
  if (!isRecord(candidate)) return copy;
  for (const key of Object.keys(candidate)) {
    if (key === '__proto__') continue;
    const value = candidate[key];
    if (value === null || value === undefined) continue;
    if (typeof value === 'string' && value.trim() === '') continue;
    if (FIRST_WINS.has(key)) {
      if (copy[key] === undefined || copy[key] === null) copy[key] = value;
    } else {
      copy[key] = value;
    }
  }
  return copy;
}

const AUX_LINE = /^\s*aux\./i;
const LEADING_POS_LABEL = /^\s*[A-Za-z]+\.\s*/;
const BRACKETED = /\[[^\]]*\]/g;

/**
 * The translation to keep: the first "aux." line (else the first line), without its
 * leading part-of-speech label and without bracketed tags such as "[计]". Not trimmed.
 */
export function cleanTranslation(text) {
  if (typeof text !== 'string' || text === '') return '';
  const lines = text.split('\n');
  const line = lines.find((l) => AUX_LINE.test(l)) ?? lines[0];
  return line.replace(LEADING_POS_LABEL, '').replace(BRACKETED, '');
}

// ---------------------------------------------------------------------------------------
// Online candidates

function onlineCandidate(entry) {
  const c = { src: entry.src };
  for (const key of ['ph', 'pos', 'tr', 'en']) if (nonEmptyText(entry[key])) c[key] = entry[key];
  if (isRecord(entry.forms) && Object.keys(entry.forms).length > 0) c.forms = entry.forms;
  if (Array.isArray(entry.exam) && entry.exam.length > 0) c.exam = entry.exam.join(' ');
  return c;
}

/** Tier L3 candidate, or null. */
export async function uapiCandidate(word) {
  const entry = await lookupUapi(word);
  return entry ? onlineCandidate(entry) : null;
}

/** Tier L4 candidate, or null. */
export async function ruseoCandidate(word) {
  const entry = await lookupRuseo(word);
  return entry ? onlineCandidate(entry) : null;
}

function first(list) {
  return Array.isArray(list) && isRecord(list[0]) ? list[0] : {};
}

function putText(target, key, value) {
  if (nonEmptyText(value)) target[key] = value;
}

/** Tier L5 candidate from the dictionaryapi service, or null. */
export async function dictDevCandidate(word) {
  try {
    const answer = await fetchJsonCached(dictDevEntryUrl(word));
    if (!Array.isArray(answer) || answer.length === 0) return null;
    const entry = first(answer);
    const meaning = first(entry.meanings);
    const c = { src: 'dictdev' };
    putText(c, 'ph', entry.phonetic);
    putText(c, 'pos', meaning.partOfSpeech);
    putText(c, 'en', first(meaning.definitions).definition);
    return c;
  } catch {
    return null;
  }
}

/** Tier L5 candidate from the free dictionary service, or null. */
export async function freeDictCandidate(word) {
  try {
    const answer = await fetchJsonCached(freeDictEntryUrl(word));
    if (!isRecord(answer) || !Array.isArray(answer.entries) || answer.entries.length === 0) return null;
    const entry = first(answer.entries);
    const ipa = (Array.isArray(entry.pronunciations) ? entry.pronunciations : [])
      .find((p) => isRecord(p) && p.type === 'ipa');
    const c = { src: 'free' };
    putText(c, 'ph', ipa?.text);
    putText(c, 'pos', entry.partOfSpeech);
    putText(c, 'en', first(entry.senses).definition);
    return c;
  } catch {
    return null;
  }
}

const ONLINE_SERVICES = [uapiCandidate, ruseoCandidate, dictDevCandidate, freeDictCandidate];

// ---------------------------------------------------------------------------------------
// Resolution

async function settle(promiseFn) {
  try {
    return await promiseFn();
  } catch {
    return null;
  }
}

async function onlineCandidates(word, serverLookup) {
  if (typeof serverLookup === 'function') {
    const answer = await settle(() => serverLookup(word, true));
    // A server candidate ends the online step whatever it holds; an `info` that is not
    // a record is no candidate, and the services are asked instead.
    if (isRecord(answer) && isRecord(answer.info)) return [answer.info];
  }
  const out = [];
  for (const service of ONLINE_SERVICES) {
    const candidate = await settle(() => service(word));
    if (candidate) out.push(candidate);
  }
  return out;
}

/**
 * Resolves one word through the tiers, strictly in order. Options: `overlay` (the grade
 * list), `ecdict` (a lookup from makeEcdictLookup), `useOnline` (default true) and
 * `serverLookup` (word, online) -> LookupResponse | null. Never throws.
 */
export async function resolveWord(word, options = {}) {
  const { overlay, ecdict, useOnline = true, serverLookup } = isRecord(options) ? options : {};
  const candidates = [];
  let baseCandidate = null;
  try {
    const l1 = lookupOverlay(word, overlay);
    if (l1) candidates.push(l1);

    // The base's headwords lost their apostrophes ("well", "cant", "shell"), so whatever
    // it holds for a text with one is another word's entry.
    if (typeof ecdict === 'function' && !(typeof word === 'string' && word.includes("'"))) {
      const l2 = await settle(() => ecdict(word));
      if (isRecord(l2)) {
        candidates.push(l2);
        baseCandidate = l2;
      }
    }

    if (useOnline && candidates.length === 0) {
      candidates.push(...(await onlineCandidates(word, serverLookup)));
    }
  } catch {
    // A tier that failed in an unexpected way contributes nothing.
  }
  return foldCandidates(word, candidates, baseCandidate);
}

function foldCandidates(word, candidates, baseCandidate) {
  let folded = {};
  for (const c of candidates) folded = mergeCandidate(folded, c);

  if ((folded.count === undefined || folded.count === '') && isUncountable(word)) folded.count = 'U';
  if (nonEmptyText(folded.tr)) folded.tr = cleanTranslation(folded.tr);

  // A base translation much shorter than the grade list's multi-group text reads better.
  const baseTr = baseCandidate?.tr;
  if (nonEmptyText(baseTr) && nonEmptyText(folded.tr) && baseTr.length < 0.6 * folded.tr.length) {
    folded.tr = baseTr;
  }

  // The result always names the word that was asked for, whatever a candidate carried.
  const { w: _ignored, src, ...fields } = folded;
  return { w: word, src: src ?? 'overlay', ...fields };
}
