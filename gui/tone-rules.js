// What a tone set may hold, for the tone editor: its keys in the order
// Korvane reads them, which kind of tone set uses each, and the check of
// each value. Also the naming rule of sections ("Tone{n}", "Longtone{n}")
// that Korvane insists on when the editor saves. No page state here, so the
// tests run it in node as well.
import {
  addressList, numberWithin, plainFileName, pushServices, realNumber, required, singleLine, webhookUrls, wholeNumber,
} from "./field-rules.js";

export const TWO_TONE = "two-tone";
export const LONG_TONE = "long-tone";
export const KINDS = [TWO_TONE, LONG_TONE];

// Two-tone set numbers stay below this; long-tone numbers have no limit.
export const TWO_TONE_LIMIT = 500;

export const TEXT_EMAIL_SEND = ["before record", "after record", "both"];
export const PLAYBACK = ["0", "1"];

// Whether Korvane can hear a frequency is checked against its detector's
// limits (see checkToneSet); a field on its own only has to be one.
const hz = (text) => {
  const value = realNumber(text);
  if (value === null) return "Not a number";
  return value > 0 ? "" : "A frequency above 0 Hz";
};
const seconds = (low, high) => (text) => numberWithin(text, low, high, "s");
const wholeWithin = (low, high) => (text) => (wholeNumber(text) === null ? "A whole number" : numberWithin(text, low, high));
const timeOfDay = (text) => (/^([01]\d|2[0-3]):[0-5]\d$/.test(String(text).trim()) ? "" : "A time from 00:00 to 23:59, such as 22:00");
const oneOf = (choices) => (text) => (choices.includes(String(text)) ? "" : `One of: ${choices.join(", ")}`);
// Korvane's own files in its folder: a tone file saved over one of them would
// destroy settings or credentials, so Korvane refuses them.
const OWN_FILES = ["config.cfg", "config.key", "remote.cfg", "redundant.cfg", "temp", "temp.tmp"];

/**
 * The keys of a tone set, in the order Korvane reads them. kind: null for
 * every tone set. need: "required" or "optional" (an empty optional field is
 * left out, so Korvane uses its default). check(text) gives "" or a message.
 * long: a value worth a bigger box (it still stays on one line: Korvane keeps
 * every value of a tone set on one line).
 */
export const TONE_KEYS = [
  { key: "description", label: "Description", kind: null, need: "required", check: required,
    hint: "Shown in status lines, e-mails and recording names" },
  { key: "longtone", label: "Long tone", unit: "Hz", kind: LONG_TONE, need: "required", check: hz },
  { key: "longtonelength", label: "Long tone length", unit: "s", kind: LONG_TONE, need: "optional", check: seconds(0.2, 8), placeholder: "6" },
  { key: "atone", label: "Tone A", unit: "Hz", kind: TWO_TONE, need: "required", check: hz },
  { key: "atonelength", label: "Tone A length", unit: "s", kind: TWO_TONE, need: "optional", check: seconds(0.2, 4), placeholder: "0.6" },
  { key: "gaplength", label: "Gap between A and B", unit: "s", kind: TWO_TONE, need: "optional", check: seconds(0, null), placeholder: "0" },
  { key: "btone", label: "Tone B", unit: "Hz", kind: TWO_TONE, need: "required", check: hz },
  { key: "btonelength", label: "Tone B length", unit: "s", kind: TWO_TONE, need: "optional", check: seconds(0.2, 4), placeholder: "0.6" },
  { key: "exclude_from", label: "No e-mail to the excluded addresses from", kind: null, need: "optional", check: timeOfDay, placeholder: "22:00" },
  { key: "exclude_to", label: "… until", kind: null, need: "optional", check: timeOfDay, placeholder: "06:00" },
  { key: "ignore_after", label: "Stay disabled after the page for", unit: "s", kind: null, need: "optional", check: seconds(-1, null), placeholder: "-1",
    hint: "-1: ready again at once" },
  { key: "alert_command", label: "Command when the page is heard", kind: null, need: "optional", check: () => "",
    hint: "[d] description, [t] time, [mp3] [amr] [wav] recordings" },
  { key: "post_email_command", label: "Command after the e-mails", kind: null, need: "optional", check: () => "" },
  { key: "playback_during_record", label: "Play the audio while recording", kind: null, need: "optional", check: oneOf(PLAYBACK), choices: PLAYBACK },
  { key: "record_delay", label: "Record delay", unit: "s", kind: null, need: "optional", check: seconds(0, null), placeholder: "0" },
  { key: "email_body", label: "E-mail text", kind: null, need: "optional", check: () => "", long: true },
  { key: "email_subject", label: "E-mail subject", kind: null, need: "optional", check: () => "", placeholder: "[d] Page Received at [t]" },
  { key: "record_seconds", label: "Recording length", unit: "s", kind: null, need: "optional", check: seconds(0, 120), placeholder: "15" },
  { key: "tone_tolerance", label: "Tone tolerance", unit: "fraction", kind: null, need: "optional", check: (text) => numberWithin(text, 0.01, 0.1), placeholder: "0.02",
    hint: "0.02 accepts 2 % above or below each frequency" },
  { key: "release_time", label: "Quiet time that ends the recording", unit: "s", kind: null, need: "optional", check: seconds(0, 15), placeholder: "0" },
  { key: "ozl_tone_id", label: "Paging service group id", kind: null, need: "optional", check: () => "" },
  { key: "ozl_subscriber_id", label: "Paging service subscriber id", kind: null, need: "optional", check: () => "" },
  { key: "mp3_emails", label: "MP3 recording to", kind: null, need: "optional", check: addressList, email: true },
  { key: "amr_emails", label: "AMR recording to", kind: null, need: "optional", check: addressList, email: true },
  { key: "text_emails", label: "Text e-mail to", kind: null, need: "optional", check: addressList, email: true },
  { key: "text_email_send", label: "Send the text e-mail", kind: null, need: "optional", check: oneOf(TEXT_EMAIL_SEND), choices: TEXT_EMAIL_SEND },
  { key: "exclude_emails", label: "Excluded addresses", kind: null, need: "optional", check: addressList, email: true,
    hint: "They get no e-mail inside the window above" },
  { key: "webhook_urls", label: "Webhook URLs", kind: null, need: "optional", check: webhookUrls,
    hint: "Comma-separated; empty: the webhooks of the settings page" },
  { key: "push_services", label: "Push services", kind: null, need: "optional", check: pushServices,
    hint: "Comma-separated: pushover, ntfy, telegram, discord; empty: all set up on the settings page; none: no push" },
  { key: "pushover_priority", label: "Pushover priority", kind: null, need: "optional", check: wholeWithin(-2, 2), placeholder: "1",
    hint: "-2 to 2; empty: the settings page's" },
  { key: "ntfy_priority", label: "ntfy priority", kind: null, need: "optional", check: wholeWithin(1, 5), placeholder: "4",
    hint: "1 to 5; empty: the settings page's" },
];

const BY_KEY = new Map(TONE_KEYS.map((rule) => [rule.key, rule]));
export const ruleOf = (key) => BY_KEY.get(key);

/** A tone file's name: plain, in Korvane's folder, and none of Korvane's own files. */
export function toneFileName(text) {
  const problem = plainFileName(text);
  if (problem) return problem;
  return OWN_FILES.includes(String(text)) ? `${text} is one of Korvane's own files, not a tone file` : "";
}

/** A section's kind follows from its name alone, as Korvane reads it. */
export const kindOfSection = (name) => (String(name).toLowerCase().includes("long") ? LONG_TONE : TWO_TONE);

/** The keys of the table that a tone set of kind uses. */
export const keysFor = (kind) => TONE_KEYS.filter((rule) => rule.kind === null || rule.kind === kind);

/** The section name Korvane writes for a tone set of kind numbered n. */
export const sectionName = (kind, n) => (kind === LONG_TONE ? `Longtone${n}` : `Tone${n}`);

/**
 * {kind, number} when name is already a name Korvane saves under, else null
 * (Tone01, Tone512, Engine5, Longtone).
 */
export function parseSectionName(name) {
  const match = /^(Tone|Longtone)(0|[1-9]\d*)$/.exec(String(name));
  if (!match) return null;
  const kind = match[1] === "Tone" ? TWO_TONE : LONG_TONE;
  const number = Number(match[2]);
  if (!Number.isSafeInteger(number)) return null;
  if (kind === TWO_TONE && number >= TWO_TONE_LIMIT) return null;
  return { kind, number };
}

/** The number a new tone set of kind gets among used (numbers), or null when none is left. */
export function nextFreeNumber(kind, used) {
  const taken = new Set(used);
  const after = taken.size === 0 ? 1 : Math.max(...taken) + 1;
  if (kind === LONG_TONE || after < TWO_TONE_LIMIT) return after;
  for (let n = 1; n < TWO_TONE_LIMIT; n++) if (!taken.has(n)) return n;
  return null;
}

/**
 * What Korvane's detector hears and matches, from its tone_limits answer:
 * {lowest_hz, highest_hz, step_hz, slot_seconds, shortest_slots,
 * longest_slots, tone_offset}. Null for an answer of another shape.
 */
export function toneLimitsFrom(answer) {
  const keys = ["lowest_hz", "highest_hz", "step_hz", "slot_seconds", "shortest_slots", "longest_slots", "tone_offset"];
  if (answer === null || typeof answer !== "object") return null;
  if (!keys.every((key) => Number.isFinite(answer[key]))) return null;
  if (!(answer.step_hz > 0 && answer.slot_seconds > 0 && answer.highest_hz >= answer.lowest_hz)) return null;
  return Object.fromEntries(keys.map((key) => [key, answer[key]]));
}

// How many slots a length fills: halves go to the even neighbour.
function slots(secondsValue, slotSeconds) {
  const exact = secondsValue / slotSeconds;
  const floor = Math.floor(exact);
  const fraction = exact - floor;
  if (fraction > 0.5 || (fraction === 0.5 && floor % 2 === 1)) return floor + 1;
  return floor;
}

// Korvane uses the default for an empty optional length, and holds a
// length outside its limits at the nearer limit.
function lengthOf(values, key, fallback, low, high) {
  const value = realNumber(values[key] ?? "");
  if (value === null) return fallback;
  return Math.min(high, Math.max(low, value));
}

const hzText = (value) => `${value.toFixed(1)} Hz`;

// Why the detector can never match a tone of `hz` at `tolerance`, in the
// words of Korvane's warning when it loads such a set; "" when it can. A
// tone is heard when one of the frequencies the estimator reports (one per
// step of its band) lies within the tolerance, as the matcher compares them.
function neverHeard(name, hz, tolerance, limits) {
  const reports = Math.round((limits.highest_hz - limits.lowest_hz) / limits.step_hz);
  for (let k = 0; k <= reports; k++) {
    const deviation = Math.abs(1 - (limits.lowest_hz + k * limits.step_hz) / hz);
    if (hz !== 0 && (deviation < tolerance || deviation > 100000)) return "";
  }
  if (hz >= limits.lowest_hz && hz <= limits.highest_hz) {
    return `${name} ${hzText(hz)} falls between the frequencies Korvane measures at a tone_tolerance of ${tolerance}`;
  }
  return `${name} ${hzText(hz)} is outside the band Korvane hears, ${hzText(limits.lowest_hz)} to ${hzText(limits.highest_hz)}`;
}

const TONES = { [TWO_TONE]: [["atone", "tone A"], ["btone", "tone B"]], [LONG_TONE]: [["longtone", "the long tone"]] };

// Each tone the detector can never hear, and a two-tone page longer than
// its longest template, as problems of their fields.
function checkAgainstDetector(kind, values, limits, problems) {
  const tolerance = lengthOf(values, "tone_tolerance", 0.02, 0.01, 0.1);
  for (const [key, name] of TONES[kind]) {
    if (problems[key]) continue;
    const message = neverHeard(name, realNumber(values[key]), tolerance, limits);
    if (message) problems[key] = message;
  }
  if (kind === TWO_TONE && !problems.gaplength) {
    const slotsOf = (key, fallback, low, high) => slots(lengthOf(values, key, fallback, low, high), limits.slot_seconds);
    const total = slotsOf("atonelength", 0.6, 0.2, 4) + slotsOf("gaplength", 0, 0, Infinity) + slotsOf("btonelength", 0.6, 0.2, 4);
    if (total > limits.longest_slots) {
      const longest = limits.longest_slots * limits.slot_seconds;
      problems.gaplength = `Tone A, gap and tone B together may last ${Number(longest.toFixed(3))} s at most`;
    }
  }
}

/**
 * The message for every field of a tone set with a problem: {key: message}.
 * values: the tone set's keys (lower case) and their texts. Keys outside the
 * table (kept from a hand-written file) are checked for what the file can hold.
 * limits (toneLimitsFrom): the tones and lengths the detector can match; null
 * while Korvane has not told them yet, which leaves those checks out.
 */
export function checkToneSet(kind, values, limits = null) {
  const problems = {};
  const referable = Object.keys(values);
  for (const rule of keysFor(kind)) {
    const text = String(values[rule.key] ?? "");
    let message = "";
    if (text.trim() === "") message = rule.need === "required" ? "Required" : "";
    else message = singleLine(text, referable) || rule.check(text);
    if (message) problems[rule.key] = message;
  }
  for (const [key, text] of Object.entries(values)) {
    if (BY_KEY.has(key)) continue;
    const message = singleLine(String(text), referable);
    if (message) problems[key] = message;
  }
  const from = String(values.exclude_from ?? "").trim();
  const to = String(values.exclude_to ?? "").trim();
  if (from !== "" && to === "" && !problems.exclude_to) problems.exclude_to = "Give the end of the window too, or clear both times";
  if (to !== "" && from === "" && !problems.exclude_from) problems.exclude_from = "Give the start of the window too, or clear both times";
  if (limits) checkAgainstDetector(kind, values, limits, problems);
  return problems;
}

/** Description as Korvane shows it: these signs become "_", line breaks blanks. */
export function shownDescription(text) {
  return String(text).trim().replace(/[.!,;:$%^&*|()?/\\<>]/g, "_").replace(/[\t\r\n]/g, " ");
}

/**
 * The tone sets of a tone map as the editor holds them: [{kind, number,
 * loadedName, values}] in Korvane's save order. A kind whose section names
 * are not all in Korvane's form is numbered 1, 2, … in file order; renamed
 * lists [loadedName, newName] for the operator.
 */
export function fromToneMap(map) {
  const sets = Object.entries(map).map(([name, keys]) => ({
    kind: kindOfSection(name),
    parsed: parseSectionName(name),
    loadedName: name,
    values: Object.fromEntries(Object.entries(keys ?? {}).map(([key, value]) => [key.toLowerCase(), String(value ?? "")])),
  }));
  const renamed = [];
  for (const kind of KINDS) {
    const ofKind = sets.filter((set) => set.kind === kind);
    const keep = ofKind.every((set) => set.parsed && set.parsed.kind === kind);
    ofKind.forEach((set, index) => {
      set.number = keep ? set.parsed.number : index + 1;
      if (sectionName(kind, set.number) !== set.loadedName) renamed.push([set.loadedName, sectionName(kind, set.number)]);
    });
  }
  return { sets: sortedSets(sets.map(({ kind, number, loadedName, values }) => ({ kind, number, loadedName, values }))), renamed };
}

/** Two-tone sets first, then long-tone sets, each by number: the order Korvane writes. */
export function sortedSets(sets) {
  return [...sets].sort((a, b) => (a.kind === b.kind ? a.number - b.number : a.kind === TWO_TONE ? -1 : 1));
}

// The table's keys in its order, then any others as they came.
const TABLE_ORDER = new Map(TONE_KEYS.map((rule, index) => [rule.key, index]));
function inTableOrder(values) {
  const at = (key) => TABLE_ORDER.get(key) ?? TONE_KEYS.length;
  return Object.entries(values).map((entry, index) => [entry, index])
    .sort(([[a], i], [[b], j]) => at(a) - at(b) || i - j).map(([entry]) => entry);
}

/**
 * The tone map to send: section names in Korvane's form, in its save order,
 * keys in the order Korvane reads them, each value trimmed; empty optional keys are left out so that Korvane
 * applies its defaults. text_email_send keeps an empty value: there empty
 * means something else than missing.
 */
export function toToneMap(sets) {
  const map = {};
  for (const set of sortedSets(sets)) {
    const section = {};
    for (const [key, raw] of inTableOrder(set.values)) {
      const rule = BY_KEY.get(key);
      if (rule && rule.kind !== null && rule.kind !== set.kind) continue; // the other kind's tones
      const value = String(raw).trim();
      if (value === "" && rule && rule.need === "optional" && key !== "text_email_send") continue;
      section[key] = value;
    }
    map[sectionName(set.kind, set.number)] = section;
  }
  return map;
}
