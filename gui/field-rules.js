// Checks of single setting values, shared by the settings page and the tone
// editor. Each check takes the text of a field and returns "" when the value
// is fine, else the message shown beside the field. Korvane refuses a value
// its settings files cannot hold, so these catch it before anything is sent.
// No page state here: the tests run these in node as well.

// How Korvane's settings files read numbers: decimal with an optional exponent.
const REAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const WHOLE = /^[+-]?\d+$/;
// One address: something@domain, no blanks, quotes, brackets or separators;
// the domain's labels may be non-ASCII (the mail sender encodes them).
const ADDRESS = /^[^\s@,;:<>()[\]"\\]+@[^\s@,;:<>()[\]"\\.]+(\.[^\s@,;:<>()[\]"\\.]+)*$/u;

// A value quoted in a list or a message is cut after this many characters,
// so that a 10 kB value leaves the reason beside it in view.
export const SHOWN_CHARACTERS = 80;

/** text whole when short, else its first characters, "…" and its length ("… (10240 characters)"). */
export function shownValue(text) {
  const characters = [...String(text)];
  if (characters.length <= SHOWN_CHARACTERS) return String(text);
  return `${characters.slice(0, SHOWN_CHARACTERS).join("")}… (${characters.length} characters)`;
}

/** The number a field holds, or null when it does not read as one. */
export function realNumber(text) {
  const trimmed = String(text).trim();
  if (!REAL.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

/** The whole number a field holds ("1.0" is not one), or null. */
export function wholeNumber(text) {
  const trimmed = String(text).trim();
  return WHOLE.test(trimmed) ? Number(trimmed) : null;
}

/**
 * A "%" in a settings value must be written "%%"; with references allowed,
 * "%(key)s" naming one of referable (lower case) is accepted as well.
 */
export function percentProblem(text, referable = null) {
  const value = String(text);
  for (let at = value.indexOf("%"); at !== -1; at = value.indexOf("%", at)) {
    if (value[at + 1] === "%") {
      at += 2;
      continue;
    }
    const reference = /^%\(([^)]*)\)s/.exec(value.slice(at));
    if (referable && reference) {
      if (!referable.includes(reference[1].toLowerCase())) return `"${shownValue(reference[0])}" names no key of this tone set`;
      at += reference[0].length;
      continue;
    }
    return 'A single "%" cannot be stored: write "%%" for a percent sign';
  }
  return "";
}

/** A value on one line, with "%" written as "%%". */
export function singleLine(text, referable = null) {
  if (/[\r\n]/.test(String(text))) return "No line breaks here";
  return percentProblem(text, referable);
}

export function required(text) {
  return String(text).trim() === "" ? "Required" : "";
}

/** A number between low and high (either may be null for no limit). */
export function numberWithin(text, low, high, unit = "") {
  const value = realNumber(text);
  const suffix = unit ? ` ${unit}` : "";
  if (value === null) return "Not a number";
  if (low !== null && high !== null && (value < low || value > high)) return `Between ${low} and ${high}${suffix}`;
  if (low !== null && value < low) return `At least ${low}${suffix}`;
  if (high !== null && value > high) return `At most ${high}${suffix}`;
  return "";
}

/** A TCP port: a whole number 1 to 65535. */
export function port(text) {
  const value = wholeNumber(text);
  if (value === null) return "A whole number";
  return value >= 1 && value <= 65535 ? "" : "A port is between 1 and 65535";
}

export function address(text) {
  const trimmed = String(text).trim();
  if (!ADDRESS.test(trimmed)) return `"${shownValue(trimmed)}" is not an e-mail address`;
  return "";
}

/** Comma-separated addresses; an empty field is an empty list. */
export function addressList(text) {
  const value = String(text);
  if (value.trim() === "") return "";
  const line = singleLine(value);
  if (line) return line;
  const items = value.split(",").map((item) => item.trim());
  if (items.some((item) => item === "")) return "An empty entry between commas";
  const wrong = items.filter((item) => address(item));
  if (wrong.length === 0) return "";
  const shown = wrong.slice(0, 3).map((item) => `"${shownValue(item)}"`).join(", ");
  return `Not an e-mail address: ${shown}${wrong.length > 3 ? ` and ${wrong.length - 3} more` : ""}`;
}

function isWebhookUrl(item) {
  if (/\s/.test(item)) return false;
  try {
    const url = new URL(item);
    return (url.protocol === "http:" || url.protocol === "https:") && url.hostname !== "";
  } catch {
    return false;
  }
}

/** One http or https URL that paths are added to, as Korvane takes it for a push service. */
export function serviceUrl(text) {
  const value = String(text).trim();
  if (!isWebhookUrl(value)) return "An http or https URL";
  return /[?#]/.test(value) ? "No query or fragment: Korvane adds the path" : "";
}

export const PUSH_SERVICES = ["pushover", "ntfy", "telegram", "discord"];

/** A tone set's push services: names of PUSH_SERVICES, comma-separated, or "none". */
export function pushServices(text) {
  const value = String(text).trim();
  if (value === "" || value === "none") return "";
  const wrong = value.split(",").map((item) => item.trim()).filter((item) => !PUSH_SERVICES.includes(item));
  return wrong.length > 0 ? `Not a push service: "${shownValue(wrong[0])}" (${PUSH_SERVICES.join(", ")} or none)` : "";
}

/** Comma-separated http or https URLs, as Korvane takes them for webhooks; an empty field is an empty list. */
export function webhookUrls(text) {
  const value = String(text);
  const line = singleLine(value);
  if (line) return line;
  const wrong = value.split(",").map((item) => item.trim()).filter((item) => item !== "" && !isWebhookUrl(item));
  return wrong.length > 0 ? `Not an http or https URL: "${shownValue(wrong[0])}"` : "";
}

/** A broker as Korvane takes it: mqtt:// or mqtts://, an optional user, a host and port, nothing else. */
export function mqttUrl(text) {
  const value = String(text).trim();
  if (value === "") return "";
  const match = /^mqtts?:\/\/(?:([^\s/?#@]*)@)?(\[[0-9A-Fa-f:.]+\]|[^\s/?#@:[\]]+)(?::(\d*))?\/?$/.exec(value);
  if (!match) return "mqtt://host:port or mqtts://user@host:port, nothing after the port";
  if (match[1] !== undefined && match[1].includes(":")) return "Give the password in its own field, where it is stored protected";
  if (match[3] !== undefined && !(Number(match[3]) >= 1 && Number(match[3]) <= 65535)) return "A port from 1 to 65535";
  return "";
}

/** An MQTT topic that Korvane may publish under: no wildcards (+ #), no control characters. */
export function mqttTopic(text) {
  const value = String(text);
  if (value === "") return "Enter a topic";
  if (/[+#]/.test(value)) return "No + or #: they are MQTT's wildcards";
  if (/[\u0000-\u001f\u007f]/.test(value)) return "No control characters";
  return "";
}

/**
 * A file in Korvane's working directory: a plain name, no folders. Korvane
 * refuses anything else; this says why before it is sent.
 */
export function plainFileName(text) {
  const name = String(text);
  if (name.trim() === "") return "Enter a file name";
  if (name !== name.trim()) return "No blanks at the start or end";
  if (/[/\\]/.test(name)) return "A file name in Korvane's folder, without folders";
  if (name === "." || name === "..") return "Not a file name";
  if (/[\u0000-\u001f\u007f]/.test(name)) return "No control characters";
  if (new TextEncoder().encode(name).length > 255) return "Too long for a file name";
  return "";
}

/**
 * The key of an encrypted tone file: empty for a plain file, else exactly
 * 8 characters that are 8 bytes (ASCII). Korvane stops at a modal box on the
 * station's display for any other length, so such a key must never be sent.
 */
export function toneFileKey(text) {
  const key = String(text);
  if (key === "") return "";
  if (/[^\x20-\x7e]/.test(key)) return "Letters, digits and signs of plain ASCII only";
  return key.length === 8 ? "" : `Exactly 8 characters (this has ${key.length})`;
}

/** The Base64 form of text's UTF-8 bytes, as Korvane exchanges passwords. */
export function toBase64(text) {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/** The text whose UTF-8 bytes b64 holds; throws when it is not Base64 of UTF-8. */
export function fromBase64(b64) {
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}
