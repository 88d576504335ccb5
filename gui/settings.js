// The settings page: the 26 settings of config.cfg that the operator may
// change and the GUI's certificate files, checked while typing and saved
// all at once. Korvane refuses the whole map when one key is missing or
// wrong, so every key is always sent, the untouched ones as they were read.
import { call, onConnect } from "./bridge.js";
import { makeField, showResult } from "./form-fields.js";
import { address, fromBase64, numberWithin, port, realNumber, required, singleLine, toBase64 } from "./field-rules.js";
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
const noCheck = () => "";

// Defaults Korvane uses for a key that config.cfg lacks; email_from and
// email_security follow other keys.
const DEFAULTS = {
  email_port: "587", email_authentication: "1", email_priority: "3", bcc: "0", copy_from_email: "0",
  update_interval: "60", audio_channel: "mono", start_headless: "0", allow_remote_access: "0",
  gui_remote_access_port: "8080", email_send_sequential: "none", upload_ftp_port: "21",
};
const securityFor = (portText) => ({ 465: "SSL", 25: "none" })[String(portText).trim()] ?? "STARTTLS";

const PRIORITIES = [["1", "1 (highest)"], ["2", "2"], ["3", "3 (normal)"], ["4", "4"], ["5", "5 (lowest)"]];

const GROUPS = [
  { title: "E-mail", fields: [
    { key: "email_server", label: "Mail server", check: noBlanks, placeholder: "smtp.example.org" },
    { key: "email_port", label: "Port", type: "number", check: port, hint: "587 with STARTTLS, 465 with SSL, 25 without encryption" },
    { key: "email_security", label: "Encryption", type: "select", choices: [["STARTTLS", "STARTTLS"], ["SSL", "SSL (TLS from the start)"], ["none", "none"]],
      check: oneOf(["STARTTLS", "SSL", "none"]) },
    { key: "email_authentication", label: "Log in to the mail server", type: "check", check: noCheck },
    { key: "email_user", label: "User name", check: singleLine, hint: "Also the sender of the envelope" },
    { key: "email_pwd", label: "Password", type: "password", check: singleLine },
    { key: "email_from", label: "From address", type: "email", check: optional((text) => singleLine(text) || address(text)),
      hint: "Empty: the user name" },
    { key: "email_priority", label: "Priority", type: "select", choices: PRIORITIES, check: singleLine },
    { key: "bcc", label: "Send recipients as blind copies", type: "check", check: noCheck },
    { key: "copy_from_email", label: "Send a copy to the From address", type: "check", check: noCheck },
    { key: "email_send_sequential", label: "Send one e-mail per recipient", type: "select",
      choices: [["none", "no, one e-mail to all"], ["Verizon", "to text-message gateways only"], ["all", "to every recipient"]], check: singleLine },
  ] },
  { title: "Upload of recordings (FTP)", fields: [
    { key: "upload_ftp_server", label: "Server", check: noBlanks, hint: "Empty: no upload" },
    { key: "upload_ftp_port", label: "Port", type: "number", check: optional(port), hint: "Empty: no upload" },
    { key: "upload_ftp_username", label: "User name", check: singleLine },
    { key: "upload_ftp_password", label: "Password", type: "password", check: singleLine },
    { key: "upload_ftp_remote_path", label: "Folder on the server", check: singleLine },
    { key: "upload_file_prefix", label: "File name prefix", check: singleLine },
  ] },
  { title: "Paging service", fields: [
    { key: "ozl_api_key", label: "API key", type: "password", check: singleLine,
      hint: "Empty: no paging service. With a key, the service supplies the tone sets" },
    { key: "update_interval", label: "Tone set refresh every", unit: "minutes", type: "number", check: minutes },
  ] },
  { title: "Detection and recordings", fields: [
    { key: "tone_offset", label: "Frequency correction", type: "number", check: (text) => numberWithin(text, -0.5, 0.5),
      hint: "Every measured frequency is multiplied by 1 + this; 0 for a receiver that is spot on" },
    { key: "audio_channel", label: "Channel", type: "select", choices: [["mono", "mono"], ["left", "left of a stereo input"], ["right", "right of a stereo input"]],
      check: singleLine },
    { key: "mp3_bitrate", label: "MP3 bit rate", check: bitRate, placeholder: "32k" },
  ] },
  { title: "GUI and this instance", note: "Port, remote access and the browser window take effect when Korvane starts next.", fields: [
    { key: "instance_id", label: "Instance name", check: singleLine, hint: "Shown in the tray and on the status page" },
    { key: "gui_remote_access_port", label: "GUI port", type: "number", check: port },
    { key: "allow_remote_access", label: "Allow other machines (they need the GUI password)", type: "check", check: noCheck },
    { key: "start_headless", label: "Start without opening a browser window", type: "check", check: noCheck },
    { key: "tls_certificate", label: "TLS certificate file (PEM)", check: singleLine,
      hint: "With other machines allowed the pages are served over HTTPS. Empty (and no key): a certificate Korvane makes" },
    { key: "tls_key", label: "TLS key file (PEM)", check: singleLine, hint: "The certificate's private key" },
  ] },
];
// Korvane keeps these in config.cfg's [Korvane] section; they travel there.
const KORVANE_KEYS = ["tls_certificate", "tls_key"];
const korvaneValues = (section) => Object.fromEntries(KORVANE_KEYS.filter((key) => section?.[key] !== undefined).map((key) => [key, section[key]]));
const inSections = (values) => ({
  Section1: Object.fromEntries(Object.entries(values).filter(([key]) => !KORVANE_KEYS.includes(key))),
  Korvane: korvaneValues(values),
});
// Several groups have a "Port" or a "Password": a message names its group.
const GROUP_OF = new Map(GROUPS.flatMap((group) => group.fields.map((spec) => [spec.key, group.title])));
const PASSWORDS = ["email_pwd", "upload_ftp_password"];

const element = (id) => document.getElementById(id);
const fields = new Map(); // key -> {field, check}
let passwords = {}; // key -> {b64, text}: what was read, so an untouched password goes back as it came
let baseline = null; // the settings as read, in the form sent back
let saving = false;

function buildForm() {
  const devices = element("devices-card");
  for (const group of GROUPS) {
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
      fields.set(spec.key, { field, check: spec.check });
      card.append(field.wrapper);
    }
    devices.before(card);
  }
}

/** What is sent: every key, the passwords as Base64 of their UTF-8 bytes. */
function collect() {
  const values = {};
  for (const [key, { field }] of fields) values[key] = field.get();
  for (const key of PASSWORDS) {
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
  const valueOf = (key) => {
    if (stored(key) !== undefined) return stored(key);
    if (key === "email_from") return stored("email_user") ?? "";
    if (key === "email_security") return securityFor(stored("email_port") ?? DEFAULTS.email_port);
    return DEFAULTS[key] ?? "";
  };
  passwords = {};
  for (const key of PASSWORDS) {
    const b64 = valueOf(key);
    try {
      passwords[key] = { b64, text: fromBase64(b64) };
    } catch {
      passwords[key] = { b64, text: "" }; // unreadable: kept as it is unless a new one is typed
    }
  }
  for (const [key, { field }] of fields) {
    field.set(PASSWORDS.includes(key) ? passwords[key].text : key === "instance_id" && valueOf(key) === "none" ? "" : valueOf(key));
  }
  fillDevices(element("input-devices"), section["Input Devices"]);
  fillDevices(element("output-devices"), section["Output Devices"]);
  baseline = JSON.stringify(collect());
  problems();
  showState();
}

async function load() {
  const map = JSON.parse(await call("send_config_json"));
  if (!map || typeof map.Section1 !== "object" || map.Section1 === null) throw new Error("config.cfg has no section Section1");
  show({ ...map.Section1, ...korvaneValues(map.Korvane) });
  element("loading").hidden = true;
}

async function save() {
  const found = problems();
  if (found.length > 0) {
    showResult(false, "Not saved: correct the marked fields first",
      found.map(([key, message]) => `${GROUP_OF.get(key)} – ${element(key).labels[0]?.textContent ?? key}: ${message}`));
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

buildForm();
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
