// The tone-set editor: reads a tone file through Korvane (plain or
// encrypted), lets the operator add, copy, delete, reorder and edit its tone
// sets with every value checked while typing, and saves the whole file. A
// saved tones.cfg is what Korvane listens for, and only a tone set as saved
// and loaded can be test-paged from here.
import { call, onConnect, onStatusLine } from "./bridge.js";
import { makeField, showResult } from "./form-fields.js";
import { shownValue, toneFileKey } from "./field-rules.js";
import {
  LONG_TONE, TEXT_EMAIL_SEND, TWO_TONE, checkToneSet, fromToneMap, keysFor, nextFreeNumber, ruleOf, sectionName,
  shownDescription, sortedSets, toToneMap, toneFileName, toneLimitsFrom,
} from "./tone-rules.js";
import { guardUnsaved } from "./unsaved.js";

const LIVE_FILE = "tones.cfg"; // the one file Korvane listens for
const KEEP_TEST_LINES = 50;

const FORM_GROUPS = [
  ["Tones", ["description", "longtone", "longtonelength", "atone", "atonelength", "gaplength", "btone", "btonelength", "tone_tolerance"]],
  ["Recording", ["record_delay", "record_seconds", "release_time", "playback_during_record", "ignore_after"]],
  ["E-mail", ["mp3_emails", "amr_emails", "text_emails", "text_email_send", "email_subject", "email_body", "exclude_emails",
    "exclude_from", "exclude_to"]],
  ["Commands and paging service", ["alert_command", "post_email_command", "ozl_tone_id", "ozl_subscriber_id"]],
  ["Webhooks and push services", ["webhook_urls", "push_services", "pushover_priority", "ntfy_priority"]],
];
// What Korvane uses for a choice that the tone set leaves out.
const CHOICE_DEFAULTS = { playback_during_record: "0", text_email_send: "before record" };
const CHOICES = {
  playback_during_record: [["0", "no"], ["1", "yes, on the output device"]],
  text_email_send: TEXT_EMAIL_SEND.map((choice) => [choice, choice]),
};
const KIND_NAMES = { [TWO_TONE]: "two-tone", [LONG_TONE]: "long-tone" };

const element = (id) => document.getElementById(id);
const fields = new Map(); // key -> field
let sets = []; // [{kind, number, loadedName (null: not in the file yet), values}]
let selected = null;
let source = null; // {file, key} the sets were read from
let baseline = null; // the tone map as read, as JSON
let busy = false;
let testing = false; // status lines are shown once a test was started
let testMessage = ""; // how the last test went
let limits = null; // what Korvane's detector can match, as it last told; null until then
let remoteSource = null; // the URL remote.cfg makes every load of tones.cfg fetch first; null: none

const nameOf = (set) => sectionName(set.kind, set.number);
const isDirty = () => baseline !== null && JSON.stringify(toToneMap(sets)) !== baseline;
const problemsOf = (set) => checkToneSet(set.kind, set.values, limits);
const describe = (set) => shownValue(set.values.description?.trim() || "no description");
const remoteReplaces = (file, key) => remoteSource !== null && file === LIVE_FILE && key === "";

function fieldType(rule) {
  if (CHOICES[rule.key]) return "select";
  if (rule.long) return "lines";
  if (rule.email) return "email";
  return rule.unit ? "number" : "text";
}

function buildForm() {
  const form = element("set-form");
  for (const [title, keys] of FORM_GROUPS) {
    const group = document.createElement("fieldset");
    const legend = document.createElement("legend");
    legend.textContent = title;
    group.append(legend);
    for (const key of keys) {
      const rule = ruleOf(key);
      const field = makeField({ id: `tone-${key}`, label: rule.label, type: fieldType(rule), unit: rule.unit === "fraction" ? "" : rule.unit,
        hint: rule.hint, placeholder: rule.placeholder, choices: CHOICES[key] });
      field.wrapper.dataset.key = key;
      fields.set(key, field);
      group.append(field.wrapper);
      if (key === "description") {
        const shown = document.createElement("p");
        shown.id = "description-shown";
        shown.className = "hint muted";
        field.wrapper.append(shown);
      }
    }
    form.append(group);
  }
}

// ---- the list -------------------------------------------------------------

function listRow(set) {
  const item = document.createElement("li");
  const button = document.createElement("button");
  button.type = "button";
  button.className = "set-button";
  if (set === selected) button.setAttribute("aria-current", "true");
  const name = document.createElement("span");
  name.className = "set-name";
  name.textContent = nameOf(set);
  const description = document.createElement("span");
  description.className = "set-description";
  description.textContent = set.values.description?.trim() ? shownValue(set.values.description.trim()) : "(no description)";
  const kind = document.createElement("span");
  kind.className = "set-kind muted";
  kind.textContent = KIND_NAMES[set.kind];
  button.append(name, description, kind);
  if (Object.keys(problemsOf(set)).length > 0) {
    const mark = document.createElement("span");
    mark.className = "set-problem";
    mark.textContent = "needs correcting";
    button.append(mark);
  }
  button.addEventListener("click", () => select(set));
  item.append(button);
  return item;
}

function showList() {
  sets = sortedSets(sets);
  element("tone-list").replaceChildren(...sets.map(listRow));
  element("no-sets").hidden = sets.length > 0 || baseline === null;
}

// ---- the selected tone set ------------------------------------------------

function showProblems() {
  if (!selected) return;
  const problems = problemsOf(selected);
  for (const [key, field] of fields) field.showProblem(problems[key] ?? "");
  const text = selected.values.description ?? "";
  const shown = shownDescription(text);
  element("description-shown").textContent = shown !== text.trim() && shown !== "" ? `Shown as: ${shownValue(shown)}` : "";
  showOtherKeys(problems);
}

function showOtherKeys(problems) {
  const other = Object.keys(selected.values).filter((key) => !ruleOf(key));
  element("other-keys").hidden = other.length === 0;
  element("other-list").replaceChildren(...other.map((key) => {
    const item = document.createElement("li");
    item.className = "row";
    const text = document.createElement("span");
    text.className = "grow";
    text.textContent = `${shownValue(key)} = ${shownValue(selected.values[key])}`;
    item.append(text);
    if (problems[key]) {
      const problem = document.createElement("span");
      problem.className = "field-problem";
      problem.textContent = problems[key];
      item.append(problem);
    }
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "secondary";
    remove.textContent = `Remove ${shownValue(key)}`;
    remove.addEventListener("click", () => {
      delete selected.values[key];
      changed();
    });
    item.append(remove);
    return item;
  }));
}

function select(set) {
  selected = set;
  element("set-card").hidden = !set;
  if (set) {
    const used = new Set(keysFor(set.kind).map((rule) => rule.key));
    for (const [key, field] of fields) {
      field.wrapper.hidden = !used.has(key);
      field.set(set.values[key] ?? CHOICE_DEFAULTS[key] ?? "");
    }
    showProblems();
  }
  showList();
  showState();
}

function showTitle() {
  if (!selected) return;
  element("set-title").textContent = `${nameOf(selected)} · ${KIND_NAMES[selected.kind]} set`;
  const neighbours = sets.filter((set) => set.kind === selected.kind);
  const at = neighbours.indexOf(selected);
  element("move-up").disabled = busy || at <= 0;
  element("move-down").disabled = busy || at === neighbours.length - 1;
}

function showTestState() {
  const button = element("test");
  const state = element("test-state");
  const live = source && source.file === LIVE_FILE && source.key === "";
  if (isDirty()) {
    button.textContent = "Save first to test";
    state.textContent = "Only tone sets as saved and loaded can be tested.";
  } else if (!live) {
    button.textContent = "Test this tone set";
    state.textContent = `Korvane listens for the tone sets of ${LIVE_FILE} only; load it to test.`;
  } else {
    button.textContent = "Test this tone set";
    state.textContent = testMessage;
  }
  button.disabled = busy || !selected || !live || isDirty() || selected.loadedName === null;
}

// While the file in the name and key fields is one a remote tone file replaces.
function showRemoteNote() {
  const note = element("remote-note");
  note.hidden = !remoteReplaces(element("file-name").value, element("file-key").value);
  note.textContent = remoteSource === null ? "" : `remote.cfg makes Korvane fetch its tone file from ${remoteSource} at every load: `
    + `a save of ${LIVE_FILE} here is reloaded at once, and the remote tone file takes its place whenever the server can be reached.`;
}

function showState() {
  const dirty = isDirty();
  const stateText = source === null ? "Nothing loaded" : `${source.file}${source.key ? " (encrypted)" : ""}: ${sets.length} tone set${sets.length === 1 ? "" : "s"}`;
  element("file-state").textContent = dirty ? `${stateText} – unsaved changes` : stateText;
  element("save").disabled = busy || baseline === null;
  element("load").disabled = busy;
  for (const id of ["add-two", "add-long", "copy", "delete"]) element(id).disabled = busy || (id !== "add-two" && id !== "add-long" && !selected);
  showTitle();
  showTestState();
}

function changed() {
  showProblems();
  showList();
  showState();
}

// ---- adding, copying, deleting, reordering --------------------------------

function addSet(kind, values) {
  const number = nextFreeNumber(kind, sets.filter((set) => set.kind === kind).map((set) => set.number));
  if (number === null) {
    showResult(false, "No tone set added", [`All ${KIND_NAMES[kind]} numbers are taken.`]);
    return;
  }
  const set = { kind, number, loadedName: null, values };
  sets.push(set);
  select(set);
  fields.get("description").control.focus();
}

function move(step) {
  const neighbours = sets.filter((set) => set.kind === selected.kind);
  const other = neighbours[neighbours.indexOf(selected) + step];
  if (!other) return;
  // The file's order follows the numbers, so moving means swapping them.
  [selected.number, other.number] = [other.number, selected.number];
  changed();
}

function remove() {
  const label = `${nameOf(selected)} (${describe(selected)})`;
  if (!confirm(`Delete the tone set ${label}? It is gone from the file once you save.`)) return;
  const at = sets.indexOf(selected);
  sets.splice(at, 1);
  select(sets[Math.min(at, sets.length - 1)] ?? null);
}

// ---- file ------------------------------------------------------------------

/** The file name and key as typed, or null after showing why they cannot be used. */
function fileAndKey() {
  const file = element("file-name").value;
  const key = element("file-key").value;
  const problems = [["file-name", toneFileName(file)], ["file-key", toneFileKey(key)]];
  for (const [id, message] of problems) showFieldProblem(id, message);
  const first = problems.find(([, message]) => message);
  if (first) {
    element(first[0]).focus();
    return null;
  }
  return { file, key };
}

function showFieldProblem(id, message) {
  const problem = element(`${id}-problem`);
  problem.textContent = message;
  problem.hidden = message === "";
  element(id).setAttribute("aria-invalid", message === "" ? "false" : "true");
}

async function withBusy(task) {
  busy = true;
  showState();
  try {
    return await task();
  } finally {
    busy = false;
    showState();
  }
}

/** Reads file through Korvane and shows its tone sets; keepSelection names the section to select. */
async function read(file, key, keepSelection = null) {
  const [mapText, apiKey, remote] = await call("send_tones_json", file, key);
  const map = JSON.parse(String(mapText));
  if (map === null || typeof map !== "object" || Array.isArray(map)) throw new Error("Korvane sent no tone map");
  const loaded = fromToneMap(map);
  sets = loaded.sets;
  source = { file, key };
  baseline = JSON.stringify(toToneMap(sets));
  element("service-note").hidden = !(apiKey && file === LIVE_FILE && key === "");
  remoteSource = typeof remote === "string" && remote !== "" ? remote : null;
  showRemoteNote();
  const renamed = element("renamed");
  renamed.hidden = loaded.renamed.length === 0;
  renamed.textContent = `Korvane saves tone sets as Tone1, Tone2, … and Longtone1, Longtone2, …; on saving, ${loaded.renamed
    .map(([from, to]) => `${from} becomes ${to}`).join(", ")}.`;
  select(sets.find((set) => nameOf(set) === keepSelection) ?? sets[0] ?? null);
  return loaded;
}

async function load() {
  const chosen = fileAndKey();
  if (!chosen) return;
  if (isDirty() && !confirm("The tone sets have unsaved changes. Load the file and lose them?")) return;
  element("result").hidden = true;
  // Loading the same file again stays on the tone set in view.
  const keep = selected && source?.file === chosen.file ? nameOf(selected) : null;
  await withBusy(async () => {
    try {
      const loaded = await read(chosen.file, chosen.key, keep);
      if (loaded.sets.length === 0 && chosen.key) {
        showResult(false, `Nothing read from ${chosen.file}`, ["A wrong key, a missing file or a file that is not encrypted gives no tone sets."]);
      }
    } catch (error) {
      showResult(false, `Could not load ${chosen.file}`, [error.message]);
    }
  });
}

function problemLines() {
  const lines = [];
  for (const set of sets) {
    for (const [key, message] of Object.entries(problemsOf(set))) {
      const label = ruleOf(key)?.label ?? key;
      lines.push(`${nameOf(set)} (${describe(set)}) – ${shownValue(label)}: ${message}`);
    }
  }
  return lines;
}

async function save() {
  const chosen = fileAndKey();
  if (!chosen) return;
  if (!limits) {
    try {
      await readLimits();
    } catch (error) {
      showResult(false, "Not saved: Korvane has not told what its detector can match", [error.message]);
      return;
    }
  }
  const lines = problemLines();
  if (lines.length > 0) {
    showResult(false, "Not saved: correct these first", lines);
    const first = sets.find((set) => Object.keys(problemsOf(set)).length > 0);
    select(first);
    const key = Object.keys(problemsOf(first))[0];
    fields.get(key)?.control.focus();
    return;
  }
  if (chosen.key && chosen.file === LIVE_FILE
      && !confirm(`Korvane cannot listen for an encrypted ${LIVE_FILE}: after the next reload it would keep the tone sets in use and, once restarted, have none. Save encrypted anyway?`)) return;
  if (remoteReplaces(chosen.file, chosen.key)
      && !confirm(`${LIVE_FILE} comes from ${remoteSource} (remote.cfg): Korvane reloads after saving and the remote tone file replaces what you save whenever the server can be reached. Save anyway?`)) return;
  if (sets.length === 0 && !confirm(`Save ${chosen.file} without any tone set?`)) return;
  const keep = selected ? nameOf(selected) : null;
  const map = JSON.stringify(toToneMap(sets));
  await withBusy(async () => {
    showResult(true, "Saving…", chosen.file === LIVE_FILE && !chosen.key
      ? ["Korvane reloads its tone sets after saving; while a page is being recorded it waits for the recording to end."] : []);
    let remoteNote;
    try {
      remoteNote = await call("receive_tones_json", map, chosen.file, chosen.key);
    } catch (error) {
      showResult(false, "Not saved", [error.message]);
      return;
    }
    // Korvane's own word on a save that a remote tone file replaces.
    const replaced = typeof remoteNote === "string";
    const lines = replaced ? [remoteNote] : [chosen.key ? `Saved ${chosen.file}, encrypted.` : `Saved ${chosen.file}.`,
      chosen.file === LIVE_FILE && !chosen.key
        ? "Korvane has reloaded its tone sets; the log tells of any it could not use."
        : `Korvane listens for the tone sets of ${LIVE_FILE} only and has not loaded this file.`];
    // The file as Korvane wrote it becomes what the editor shows.
    await read(chosen.file, chosen.key, keep).catch((error) => lines.push(`Could not read the file back: ${error.message}`));
    showResult(replaced ? "warning" : true, replaced ? "Saved – the remote tone file decides" : "Saved", lines);
  });
}

// What a test page of `set` sends, as the question before it starts: it
// goes through everything a real page goes through.
function testPageQuestion(set) {
  const values = set.values;
  const addresses = [...new Set(["mp3_emails", "amr_emails", "text_emails"]
    .flatMap((key) => String(values[key] ?? "").split(","))
    .map((address) => address.trim())
    .filter(Boolean))];
  const sends = [];
  if (addresses.length > 0) {
    const shown = addresses.slice(0, 3).join(", ") + (addresses.length > 3 ? ", …" : "");
    sends.push(`e-mails to ${addresses.length} address${addresses.length === 1 ? "" : "es"} (${shown})`);
  }
  if (String(values.alert_command ?? "").trim()) sends.push("its alert command");
  if (String(values.post_email_command ?? "").trim()) sends.push("its command after the e-mails");
  if (String(values.ozl_tone_id ?? "").trim()) sends.push("a page to the paging service");
  const what = sends.length > 0 ? sends.join(", ") : "none of its own notices, as it has none set";
  return `Send a test page of ${nameOf(set)} (${describe(set)}) now? ` +
    `Korvane handles it as a real page: ${what}, plus the upload and the service report that config.cfg sets ` +
    "for every page. The recipients get real notices.";
}

async function testPage() {
  if (!selected || selected.loadedName === null || isDirty()) return;
  if (!confirm(testPageQuestion(selected))) return;
  const name = selected.loadedName;
  testing = true;
  element("test-lines").replaceChildren();
  const show = (text) => {
    testMessage = text;
    showTestState();
  };
  show(`Starting a test page of ${name}…`);
  try {
    await call("test_page", name);
    show(`Test page of ${name} started; its status lines follow.`);
  } catch (error) {
    show(`Not started: ${error.message}`);
  }
}

// ---- wiring ----------------------------------------------------------------

buildForm();
element("set-form").addEventListener("input", onEdit);
element("set-form").addEventListener("change", onEdit);
function onEdit(event) {
  const key = event.target.closest?.(".field")?.dataset.key;
  if (!selected || !key) return;
  selected.values[key] = fields.get(key).get();
  changed();
}
element("add-two").addEventListener("click", () => addSet(TWO_TONE, { description: "" }));
element("add-long").addEventListener("click", () => addSet(LONG_TONE, { description: "" }));
element("copy").addEventListener("click", () => {
  const values = { ...selected.values, description: `${selected.values.description?.trim() ?? ""} copy`.trim() };
  addSet(selected.kind, values);
});
element("delete").addEventListener("click", remove);
element("move-up").addEventListener("click", () => move(-1));
element("move-down").addEventListener("click", () => move(1));
element("load").addEventListener("click", load);
element("save").addEventListener("click", save);
element("test").addEventListener("click", testPage);
element("file-name").addEventListener("input", () => {
  showFieldProblem("file-name", toneFileName(element("file-name").value));
  showRemoteNote();
});
element("file-key").addEventListener("input", () => {
  showFieldProblem("file-key", toneFileKey(element("file-key").value));
  showRemoteNote();
});
element("show-key").addEventListener("click", () => {
  const key = element("file-key");
  const showing = key.type === "password";
  key.type = showing ? "text" : "password";
  element("show-key").textContent = showing ? "Hide" : "Show";
  element("show-key").setAttribute("aria-pressed", String(showing));
});
onStatusLine((text) => {
  if (!testing) return;
  const list = element("test-lines");
  const item = document.createElement("li");
  item.textContent = text.replace(/\n$/, "");
  if (/ page received at /.test(text)) item.classList.add("page");
  list.append(item);
  while (list.children.length > KEEP_TEST_LINES) list.firstElementChild.remove();
});
guardUnsaved(isDirty, "The tone sets have unsaved changes. Leave this page and lose them?");

// What the detector can match, as Korvane tells it (it follows tone_offset),
// asked at every connection; until the answer the checks against it wait.
async function readLimits() {
  const answer = toneLimitsFrom(await call("tone_limits"));
  if (!answer) throw new Error("Korvane sent no tone limits");
  limits = answer;
  if (selected) showProblems();
  showList();
}

// "Add as tone set" on the page of unknown pages opens this page with the
// tones heard in its address: a new tone set holding them, once tones.cfg
// is read, for the operator to describe and save. The address is then
// cleared, so that a reload does not add it again.
function addFromAddress() {
  const query = new URLSearchParams(location.search);
  if (!query.has("add")) return;
  history.replaceState(null, "", location.pathname);
  const kind = query.get("add") === "long" ? LONG_TONE : TWO_TONE;
  const values = { description: "" };
  for (const rule of keysFor(kind)) if (rule.key !== "description" && query.has(rule.key)) values[rule.key] = query.get(rule.key);
  addSet(kind, values);
}

// The first connection reads tones.cfg; a reconnection reads again only what
// was shown, and only when nothing would be lost.
onConnect(() => {
  readLimits().catch((error) => showResult(false, "Could not read what Korvane's detector can match", [error.message]));
  if (busy || isDirty()) return;
  const file = source?.file ?? LIVE_FILE;
  const key = source?.key ?? "";
  withBusy(() => read(file, key, selected ? nameOf(selected) : null))
    .then(addFromAddress)
    .catch((error) => showResult(false, `Could not load ${file}`, [error.message]));
});
showState();
