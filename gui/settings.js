// The settings page: the settings of config.cfg that the operator may
// change, as Korvane lists them (settings_fields), checked while typing and
// saved all at once. Korvane refuses the whole map when one key is missing or
// wrong, so every key is always sent, the untouched ones as they were read.
import { call, onConnect } from "./bridge.js";
import { makeField, showResult } from "./form-fields.js";
import {
  address, fromBase64, mqttTopic, mqttUrl, numberWithin, port, realNumber, required, serviceUrl, singleLine, toBase64,
  webhookUrls,
} from "./field-rules.js";
import { guardUnsaved } from "./unsaved.js";

const noBlanks = (text) => singleLine(text) || (/\s/.test(text.trim()) ? "No blanks in a host name" : "");
const optional = (check) => (text) => (String(text).trim() === "" ? "" : check(text));
const oneOf = (choices) => (text) => (choices.includes(text) ? "" : `Choose one of: ${choices.join(", ")}`);
const bitRate = (text) => required(text) || (/^\d+(\.\d+)?[kKmM]?$/.test(text.trim()) ? "" : "A bit rate such as 32k or 64000");
const minutes = (text) => {
  const value = realNumber(text);
  if (value === null) return "Not a number";
  return value > 0 ? "" : "More than 0 minutes";
};

// Korvane names each field's check (settings_fields); its bounds and choices come with it.
const CHECKS = {
  line: () => singleLine,
  host: () => noBlanks,
  port: () => port,
  "optional port": () => optional(port),
  "optional address": () => optional((text) => singleLine(text) || address(text)),
  "bit rate": () => bitRate,
  minutes: () => minutes,
  "webhook urls": () => webhookUrls,
  "mqtt url": () => mqttUrl,
  "mqtt topic": () => mqttTopic,
  "optional mqtt topic": () => optional(mqttTopic),
  "service url": () => optional(serviceUrl),
  within: (spec) => (text) => numberWithin(text, spec.lowest ?? null, spec.highest ?? null),
  choice: (spec) => oneOf((spec.choices ?? []).map(([value]) => value)),
  none: () => () => "",
};
const checkFor = (spec) => (CHECKS[spec.check] ?? CHECKS.line)(spec);

// Filled from Korvane's field list at the first connection.
let groups = [];
let sectionOf = new Map(); // key -> section of config.cfg
let groupOf = new Map(); // key -> group title: several groups have a "Port" or a "Password"
const valuesIn = (values, section) => Object.fromEntries(Object.entries(values).filter(([key]) => sectionOf.get(key) === section));
const sections = () => [...new Set(["Section1", ...sectionOf.values()])];
const inSections = (values) => Object.fromEntries(sections().map((section) => [section, valuesIn(values, section)]));
let passwordKeys = []; // the fields that travel as Base64 of their UTF-8 bytes
let emptyWords = new Map(); // key -> the stored word that means an empty field

const element = (id) => document.getElementById(id);
const fields = new Map(); // key -> {field, check}
let passwords = {}; // key -> {b64, text}: what was read, so an untouched password goes back as it came
let baseline = null; // the settings as read, in the form sent back
let saving = false;

function buildForm() {
  const devices = element("devices-card");
  for (const group of groups) {
    const card = document.createElement("section");
    card.className = "card";
    const title = document.createElement("h2");
    title.textContent = group.title;
    card.append(title);
    if (group.note) {
      const note = document.createElement("p");
      note.className = "muted";
      note.textContent = group.note;
      card.append(note);
    }
    for (const spec of group.fields) {
      const field = makeField({ ...spec, id: spec.key });
      fields.set(spec.key, { field, check: checkFor(spec), initial: spec.initial ?? "" });
      card.append(field.wrapper);
    }
    if (group.test) card.append(testNoticeControl(group.test));
    devices.before(card);
  }
}

/** "Send a test notice" of a page channel: what each target answered, under the button. */
function testNoticeControl(channel) {
  const box = document.createElement("div");
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = "Send a test notice";
  button.dataset.testChannel = channel;
  const outcome = document.createElement("ul");
  outcome.className = "test-outcome";
  const say = (lines) => outcome.replaceChildren(...lines.map(([ok, text]) => {
    const item = document.createElement("li");
    item.className = ok ? "ok" : "problem";
    item.textContent = text;
    return item;
  }));
  button.addEventListener("click", async () => {
    if (isDirty()) {
      say([[false, "Save first: the test uses the saved settings"]]);
      return;
    }
    button.disabled = true;
    say([[true, "Sending…"]]);
    try {
      const results = await call("send_test_notice", channel);
      say(results.length === 0 ? [[false, "Nothing is set up here yet"]]
        : results.map((result) => [result.accepted, `${result.target}: ${result.accepted ? "accepted" : "failed"} – ${result.detail}`]));
    } catch (error) {
      say([[false, error.message]]);
    } finally {
      button.disabled = false;
    }
  });
  box.append(button, outcome);
  return box;
}

/** What is sent: every key, the passwords as Base64 of their UTF-8 bytes. */
function collect() {
  const values = {};
  for (const [key, { field }] of fields) values[key] = field.get();
  for (const key of passwordKeys) {
    const read = passwords[key];
    values[key] = read && values[key] === read.text ? read.b64 : toBase64(values[key]);
  }
  return values;
}

function problems() {
  const found = [];
  for (const [key, { field, check }] of fields) {
    const message = check(field.get());
    field.showProblem(message);
    if (message) found.push([key, message]);
  }
  return found;
}

const isDirty = () => baseline !== null && JSON.stringify(collect()) !== baseline;

function showState() {
  const dirty = isDirty();
  element("dirty").textContent = dirty ? "Unsaved changes" : "";
  element("save").disabled = saving || baseline === null;
  element("revert").disabled = saving || !dirty;
}

function fillDevices(list, names) {
  list.replaceChildren(...(Array.isArray(names) ? names : []).map((name) => {
    const item = document.createElement("li");
    item.textContent = String(name);
    return item;
  }));
  if (list.children.length === 0) {
    const item = document.createElement("li");
    item.className = "muted";
    item.textContent = "none found";
    list.append(item);
  }
}

function show(section) {
  const stored = (key) => (typeof section[key] === "string" ? section[key] : section[key] == null ? undefined : String(section[key]));
  // Korvane's map holds every Section1 field; one of a later section it lacks is at its initial value.
  const valueOf = (key) => stored(key) ?? fields.get(key)?.initial ?? "";
  passwords = {};
  for (const key of passwordKeys) {
    const b64 = valueOf(key);
    try {
      passwords[key] = { b64, text: fromBase64(b64) };
    } catch {
      passwords[key] = { b64, text: "" }; // unreadable: kept as it is unless a new one is typed
    }
  }
  for (const [key, { field }] of fields) {
    field.set(passwordKeys.includes(key) ? passwords[key].text : emptyWords.get(key) === valueOf(key) ? "" : valueOf(key));
  }
  fillDevices(element("input-devices"), section["Input Devices"]);
  fillDevices(element("output-devices"), section["Output Devices"]);
  baseline = JSON.stringify(collect());
  problems();
  showState();
}

async function readFields() {
  const answer = await call("settings_fields");
  if (!Array.isArray(answer)) throw new Error("Korvane sent no list of settings");
  groups = answer;
  const specs = groups.flatMap((group) => group.fields.map((spec) => [spec, group.title]));
  sectionOf = new Map(specs.map(([spec]) => [spec.key, spec.section]));
  groupOf = new Map(specs.map(([spec, title]) => [spec.key, title]));
  passwordKeys = specs.filter(([spec]) => spec.encoding === "base64").map(([spec]) => spec.key);
  emptyWords = new Map(specs.filter(([spec]) => spec.empty_word !== undefined).map(([spec]) => [spec.key, spec.empty_word]));
  buildForm();
}

async function load() {
  if (groups.length === 0) await readFields();
  const map = JSON.parse(await call("send_config_json"));
  if (!map || typeof map.Section1 !== "object" || map.Section1 === null) throw new Error("config.cfg has no section Section1");
  const later = sections().filter((section) => section !== "Section1");
  show(Object.assign({}, map.Section1, ...later.map((section) => valuesIn(map[section] ?? {}, section))));
  element("loading").hidden = true;
}

async function save() {
  const found = problems();
  if (found.length > 0) {
    showResult(false, "Not saved: correct the marked fields first",
      found.map(([key, message]) => `${groupOf.get(key)} – ${element(key).labels[0]?.textContent ?? key}: ${message}`));
    element(found[0][0]).focus();
    return;
  }
  saving = true;
  showState();
  showResult(true, "Saving…", ["Korvane saves config.cfg and then reloads its tone sets (from the paging service when an API key is set); this may take a while."]);
  try {
    await call("receive_config_json", JSON.stringify(inSections(collect())));
    baseline = JSON.stringify(collect());
    // What Korvane stored becomes what the page shows.
    const lines = [];
    await load().catch((error) => lines.push(`Could not read the settings back: ${error.message}`));
    showResult(true, "Saved", lines);
  } catch (error) {
    showResult(false, "Not saved", [error.message]);
  } finally {
    saving = false;
    showState();
  }
}

element("settings").addEventListener("input", (event) => {
  const entry = fields.get(event.target.id);
  if (entry) entry.field.showProblem(entry.check(entry.field.get()));
  showState();
});
element("settings").addEventListener("change", showState);
element("save").addEventListener("click", save);
element("revert").addEventListener("click", () => {
  element("result").hidden = true;
  load().catch((error) => showResult(false, "Could not read the settings", [error.message]));
});
guardUnsaved(isDirty, "The settings have unsaved changes. Leave this page and lose them?");

// At a reconnection the settings are read again, unless the operator has changes to keep.
onConnect(() => {
  if (isDirty() || saving) return;
  load().catch((error) => {
    element("loading").hidden = false;
    element("loading").textContent = `Could not read the settings: ${error.message}`;
  });
});
