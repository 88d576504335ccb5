// The checks the settings page and the tone editor make before anything is
// sent, and the tone map the editor builds: run here in node on the very
// modules the pages load.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  addressList, fromBase64, mqttTopic, mqttUrl, percentProblem, plainFileName, port, pushServices, serviceUrl, shownValue,
  toBase64, toneFileKey, webhookUrls,
} from "../../gui/field-rules.js";
import {
  LONG_TONE, TWO_TONE, checkToneSet, ruleOf, fromToneMap, nextFreeNumber, parseSectionName, shownDescription, toToneMap,
  toneFileName, toneLimitsFrom,
} from "../../gui/tone-rules.js";

const ok = (message) => message === "";

test("a percent sign must be doubled; tone sets may name their own keys", () => {
  const cases = [
    // text, referable keys, accepted
    ["100%% sure", null, true],
    ["100% sure", null, false],
    ["ends in %", null, false],
    ["%%%", null, false],
    ["%(atone)s Hz", null, false],
    ["%(atone)s Hz", ["atone"], true],
    ["%(ATONE)s Hz", ["atone"], true],
    ["%(btone)s Hz", ["atone"], false],
    ["%(atone) Hz", ["atone"], false],
  ];
  for (const [text, referable, accepted] of cases) {
    assert.equal(ok(percentProblem(text, referable)), accepted, `${JSON.stringify(text)} with ${referable}`);
  }
});

test("address lists: comma separated, plausible, any size, non-ASCII names", () => {
  const hundred = Array.from({ length: 100 }, (_, n) => `unit${n}@example.org`).join(", ");
  const cases = [
    ["", true],
    ["a@example.org", true],
    [" a@example.org ,b@mail.example.net", true],
    [hundred, true],
    ["jürgen@bücher.example", true],
    ["5551234567@vtext.com", true],
    ["a@example.org,,b@example.org", false],
    ["a@example.org,", false],
    ["a@example.org; b@example.org", false],
    ["a@example.org b@example.org", false],
    ["Jo <jo@example.org>", false],
    ["not an address", false],
    ["a@", false],
    ["a@example.org\nb@example.org", false],
    ["100%@example.org", false],
  ];
  for (const [text, accepted] of cases) assert.equal(ok(addressList(text)), accepted, JSON.stringify(text));
  assert.match(addressList("x, a@example.org, y, z, w"), /"x", "y", "z" and 1 more/);
});

test("webhook URLs: http or https only, comma separated, as Korvane takes them", () => {
  const cases = [
    ["", true],
    ["https://board.example.org/korvane", true],
    [" http://127.0.0.1:8081/hook , https://hooks.example.org/k?x=1,", true],
    ["https://user:pass@hooks.example.org/", true],
    ["https://board.wache-süd.example/", true],
    ["ftp://files.example.org/", false],
    ["file:///etc/passwd", false],
    ["hooks.example.org/korvane", false],
    ["https://hooks.example.org/a b", false],
    ["https://hooks.example.org/k\nX-Evil: 1", false],
    ["https://hooks.example.org/50%", false],
    ["javascript:alert(1)", false],
  ];
  for (const [text, accepted] of cases) assert.equal(ok(webhookUrls(text)), accepted, JSON.stringify(text));
  assert.equal(webhookUrls("https://a.example/, ftp://b.example/"), 'Not an http or https URL: "ftp://b.example/"');
});

test("MQTT brokers and topics as Korvane takes them", () => {
  const ok = (message) => message === "";
  const brokers = [
    ["", true],
    ["mqtt://broker.example.org", true],
    ["mqtts://korvane@10.0.0.5:18883/", true],
    ["mqtt://[fd00::5]:1884", true],
    ["mqtt://korvane:secret@broker", false],
    ["https://broker.example.org", false],
    ["mqtt://broker:0", false],
    ["mqtt://broker:65536", false],
    ["mqtt://broker/korvane", false],
    ["mqtt://bro ker", false],
  ];
  for (const [text, accepted] of brokers) assert.equal(ok(mqttUrl(text)), accepted, JSON.stringify(text));
  assert.match(mqttUrl("mqtt://korvane:secret@broker"), /password in its own field/);
  const topics = [
    ["korvane/{instance_id}", true],
    ["Feuerwache Müllheim/pages", true],
    ["", false],
    ["korvane/+", false],
    ["korvane/#", false],
    ["korvane/\u0000", false],
  ];
  for (const [text, accepted] of topics) assert.equal(ok(mqttTopic(text)), accepted, JSON.stringify(text));
});

test("push services: a tone set's list and priorities, a service's URL", () => {
  const ok = (message) => message === "";
  const lists = [["", true], ["none", true], ["pushover", true], [" ntfy , telegram,discord", true],
    ["Pushover", false], ["slack", false], ["pushover,", false], ["pushover;ntfy", false]];
  for (const [text, accepted] of lists) assert.equal(ok(pushServices(text)), accepted, JSON.stringify(text));
  assert.match(pushServices("ntfy, slack"), /"slack"/);

  const priorities = [["pushover_priority", "-2", true], ["pushover_priority", "2", true], ["pushover_priority", "3", false],
    ["pushover_priority", "1.5", false], ["ntfy_priority", "5", true], ["ntfy_priority", "0", false],
    ["ntfy_priority", "x", false]];
  for (const [key, text, accepted] of priorities) assert.equal(ok(ruleOf(key).check(text)), accepted, `${key} ${text}`);

  const urls = [["https://ntfy.example.org", true], ["http://127.0.0.1:8080/base", true],
    ["https://ntfy.sh/?x=1", false], ["ftp://ntfy.sh", false], ["ntfy.sh", false]];
  for (const [text, accepted] of urls) assert.equal(ok(serviceUrl(text)), accepted, JSON.stringify(text));
});

test("ports, file names and tone file keys", () => {
  for (const [text, accepted] of [["1", true], ["65535", true], [" 587 ", true], ["0", false], ["65536", false], ["587.5", false], ["abc", false], ["", false]]) {
    assert.equal(ok(port(text)), accepted, `port ${JSON.stringify(text)}`);
  }
  for (const [text, accepted] of [["tones.cfg", true], ["Wache Süd.cfg", true], ["", false], ["../tones.cfg", false],
    ["sub/tones.cfg", false], ["sub\\tones.cfg", false], ["..", false], [" tones.cfg", false], ["a".repeat(256), false]]) {
    assert.equal(ok(plainFileName(text)), accepted, `file name ${JSON.stringify(text)}`);
  }
  // a tone file never lands on Korvane's settings or credentials
  for (const [text, accepted] of [["tones.cfg", true], ["station7.des", true], ["config.cfg", false], ["config.key", false],
    ["remote.cfg", false], ["redundant.cfg", false], ["temp.tmp", false], ["../tones.cfg", false]]) {
    assert.equal(ok(toneFileName(text)), accepted, `tone file ${JSON.stringify(text)}`);
  }
  // Korvane blocks on a box on the station's screen for any other length
  for (const [text, accepted] of [["", true], ["Key#2024", true], ["short", false], ["sevench", false], ["ninechars", false],
    ["Schlüss1", false]]) {
    assert.equal(ok(toneFileKey(text)), accepted, `key ${JSON.stringify(text)}`);
  }
});

test("passwords travel as Base64 of their UTF-8 bytes", () => {
  for (const text of ["", "plain", "Grüße €1 ✓", "𝄞 clef"]) {
    assert.equal(toBase64(text), Buffer.from(text, "utf8").toString("base64"));
    assert.equal(fromBase64(toBase64(text)), text);
  }
  assert.throws(() => fromBase64("/w=="), "a byte that is not UTF-8 is taken for text");
});

const TWO = { description: "Engine 5", atone: "853.2", btone: "1472.9" };
// Korvane's tone_limits answer at a tone_offset: its estimator reports
// 5512.5 * bin / 1025 Hz for bins 46 to 558, scaled by 1 + tone_offset.
const limitsAt = (offset) => toneLimitsFrom({
  lowest_hz: 5512.5 * 46 / 1025 * (1 + offset), highest_hz: 5512.5 * 558 / 1025 * (1 + offset),
  step_hz: 5512.5 / 1025 * (1 + offset), slot_seconds: 0.2, shortest_slots: 1, longest_slots: 40, tone_offset: offset,
});
const LIMITS = limitsAt(0);
const LONG = { description: "Siren", longtone: "1050" };

test("a tone set's values are checked against its kind and limits", () => {
  const cases = [
    // kind, changes, field with a problem (null: none)
    [TWO_TONE, {}, null],
    [LONG_TONE, {}, null],
    [TWO_TONE, { atone: "abc" }, "atone"],
    [TWO_TONE, { atone: "0" }, "atone"],
    [TWO_TONE, { btone: "-853" }, "btone"],
    [TWO_TONE, { btone: "9000" }, "btone"],
    [TWO_TONE, { atone: "4000" }, "atone"],
    [TWO_TONE, { btone: "200" }, "btone"],
    [LONG_TONE, { longtone: "3100" }, "longtone"],
    // Beyond the band, but its top report lies within the tolerance.
    [TWO_TONE, { btone: "3060" }, null],
    // Between two reports (247.4 and 252.8 Hz), each more than 1 % away.
    [TWO_TONE, { atone: "250", tone_tolerance: "0.01" }, "atone"],
    [TWO_TONE, { atone: "250" }, null],
    [TWO_TONE, { atone: "" }, "atone"],
    [TWO_TONE, { description: "  " }, "description"],
    [TWO_TONE, { description: "Station 100%" }, "description"],
    [TWO_TONE, { atonelength: "10" }, "atonelength"],
    [TWO_TONE, { atonelength: "0.1" }, "atonelength"],
    [TWO_TONE, { atonelength: "4", btonelength: "4" }, null],
    [TWO_TONE, { atonelength: "4", btonelength: "4", gaplength: "0.2" }, "gaplength"],
    [TWO_TONE, { gaplength: "-1" }, "gaplength"],
    [LONG_TONE, { longtonelength: "8" }, null],
    [LONG_TONE, { longtonelength: "12" }, "longtonelength"],
    [LONG_TONE, { atone: "853.2", btone: "1472.9", longtone: "" }, "longtone"],
    [TWO_TONE, { record_seconds: "121" }, "record_seconds"],
    [TWO_TONE, { record_seconds: "0" }, null],
    [TWO_TONE, { release_time: "16" }, "release_time"],
    [TWO_TONE, { tone_tolerance: "0.5" }, "tone_tolerance"],
    [TWO_TONE, { tone_tolerance: "0.001" }, "tone_tolerance"],
    [TWO_TONE, { tone_tolerance: "1e-2" }, null],
    [TWO_TONE, { exclude_from: "22:00", exclude_to: "06:00" }, null],
    [TWO_TONE, { exclude_from: "22:00" }, "exclude_to"],
    [TWO_TONE, { exclude_to: "06:00" }, "exclude_from"],
    [TWO_TONE, { exclude_from: "24:00", exclude_to: "06:00" }, "exclude_from"],
    [TWO_TONE, { exclude_from: "7:00", exclude_to: "08:00" }, "exclude_from"],
    [TWO_TONE, { text_email_send: "after record" }, null],
    [TWO_TONE, { text_email_send: "sometimes" }, "text_email_send"],
    [TWO_TONE, { playback_during_record: "1" }, null],
    [TWO_TONE, { playback_during_record: "1.0" }, "playback_during_record"],
    [TWO_TONE, { mp3_emails: "crew@example.org, not-one" }, "mp3_emails"],
    [TWO_TONE, { alert_command: "echo %TEMP%" }, "alert_command"],
    [TWO_TONE, { alert_command: "echo %%TEMP%%" }, null],
    [TWO_TONE, { email_subject: "[d]\nsecond line" }, "email_subject"],
    [TWO_TONE, { email_body: "One long line, [d] at [t]" }, null],
    [TWO_TONE, { email_body: "First line\nSecond line" }, "email_body"],
    [TWO_TONE, { ignore_after: "-1" }, null],
    [TWO_TONE, { ignore_after: "-2" }, "ignore_after"],
    [TWO_TONE, { hand_written: "50%" }, "hand_written"],
    [TWO_TONE, { hand_written: "two\nlines" }, "hand_written"],
  ];
  for (const [kind, changes, wrong] of cases) {
    const values = { ...(kind === TWO_TONE ? TWO : LONG), ...changes };
    const problems = checkToneSet(kind, values, LIMITS);
    assert.deepEqual(Object.keys(problems), wrong ? [wrong] : [], `${kind} ${JSON.stringify(changes)}: ${JSON.stringify(problems)}`);
  }
});

test("the band and the longest page are Korvane's answer, told in the words of its warning", () => {
  const check = (values, limits) => checkToneSet(TWO_TONE, { ...TWO, ...values }, limits);
  assert.equal(check({ atone: "4000" }, LIMITS).atone, "tone A 4000.0 Hz is outside the band Korvane hears, 247.4 Hz to 3001.0 Hz");
  assert.equal(check({ atone: "250", tone_tolerance: "0.01" }, LIMITS).atone,
    "tone A 250.0 Hz falls between the frequencies Korvane measures at a tone_tolerance of 0.01");
  // A receiver corrected by 4 % moves the band, and what it accepts.
  assert.deepEqual(check({ btone: "3100" }, limitsAt(0.04)), {});
  assert.equal(check({ btone: "200" }, limitsAt(0.04)).btone, "tone B 200.0 Hz is outside the band Korvane hears, 257.3 Hz to 3121.0 Hz");
  // Until Korvane has answered nothing is checked against the detector.
  assert.deepEqual(check({ atone: "4000", atonelength: "4", btonelength: "4", gaplength: "0.2" }, null), {});
  const shorter = toneLimitsFrom({ ...LIMITS, longest_slots: 20 });
  assert.equal(check({ atonelength: "2", btonelength: "2.2" }, shorter).gaplength, "Tone A, gap and tone B together may last 4 s at most");
  for (const answer of [null, "x", { ...LIMITS, step_hz: 0 }, { ...LIMITS, lowest_hz: "247" }, { ...LIMITS, highest_hz: 100 }]) {
    assert.equal(toneLimitsFrom(answer), null, JSON.stringify(answer));
  }
});

test("a long value is shown cut, with its length", () => {
  assert.equal(shownValue("Engine 5"), "Engine 5");
  assert.equal(shownValue("x".repeat(80)), "x".repeat(80));
  assert.equal(shownValue("é".repeat(10240)), `${"é".repeat(80)}… (10240 characters)`);
  assert.equal(shownValue("🚒".repeat(81)), `${"🚒".repeat(80)}… (81 characters)`);
  const message = addressList(`${"a".repeat(500)}, crew@example.org`);
  assert.ok(message.length < 200 && message.endsWith(`${"a".repeat(80)}… (500 characters)"`), message);
});

test("section names Korvane saves under, and the next free number", () => {
  const names = [
    ["Tone0", { kind: TWO_TONE, number: 0 }], ["Tone499", { kind: TWO_TONE, number: 499 }],
    ["Longtone1000", { kind: LONG_TONE, number: 1000 }],
    ["Tone500", null], ["Tone01", null], ["Tone", null], ["tone1", null], ["Longtone", null], ["Engine5", null], ["Tone1 ", null],
  ];
  for (const [name, parsed] of names) assert.deepEqual(parseSectionName(name), parsed, name);

  assert.equal(nextFreeNumber(TWO_TONE, []), 1);
  assert.equal(nextFreeNumber(TWO_TONE, [1, 3]), 4);
  assert.equal(nextFreeNumber(TWO_TONE, [0, 499]), 1, "past the two-tone limit the first gap is used");
  assert.equal(nextFreeNumber(TWO_TONE, Array.from({ length: 500 }, (_, n) => n)), null);
  assert.equal(nextFreeNumber(LONG_TONE, [499, 7]), 500);
});

test("the tone map is sent in Korvane's order and keeps what the editor does not show", () => {
  const map = {
    Longtone2: { description: "Siren 2", longtone: "1200" },
    Tone10: { description: "Ten", atone: "600", btone: "700" },
    Tone2: { custom_note: "kept ", btone: "900", description: "Two", longtone: "123", atone: "800" },
    Longtone1: { description: "Siren 1", longtone: "1100", text_email_send: "", record_seconds: "" },
  };
  const { sets, renamed } = fromToneMap(map);
  assert.deepEqual(renamed, []);
  const sent = toToneMap(sets);
  assert.deepEqual(Object.keys(sent), ["Tone2", "Tone10", "Longtone1", "Longtone2"]);
  // a long tone in a two-tone set means nothing to Korvane and is dropped; an unknown key stays
  assert.deepEqual(sent.Tone2, { description: "Two", atone: "800", btone: "900", custom_note: "kept" });
  assert.deepEqual(Object.keys(sent.Tone2), ["description", "atone", "btone", "custom_note"], "keys out of Korvane's reading order");
  // an empty text_email_send means "no text e-mail", unlike a missing one; an empty length is the default
  assert.deepEqual(sent.Longtone1, { description: "Siren 1", longtone: "1100", text_email_send: "" });
});

test("hand-written section names are numbered in file order when loaded", () => {
  const { sets, renamed } = fromToneMap({
    Engine5: { description: "Engine 5", atone: "853.2", btone: "1472.9" },
    Tone1: { description: "One", atone: "600", btone: "700" },
    Sirenlong: { description: "Siren", longtone: "1100" },
    Longtone7: { description: "Horn", longtone: "900" },
  });
  assert.deepEqual(Object.keys(toToneMap(sets)), ["Tone1", "Tone2", "Longtone1", "Longtone2"]);
  assert.deepEqual(sets.map((set) => set.values.description), ["Engine 5", "One", "Siren", "Horn"]);
  assert.deepEqual(renamed, [["Engine5", "Tone1"], ["Tone1", "Tone2"], ["Sirenlong", "Longtone1"], ["Longtone7", "Longtone2"]]);
  assert.deepEqual(sets.map((set) => set.loadedName), ["Engine5", "Tone1", "Sirenlong", "Longtone7"]);
});

test("the description as Korvane will show it", () => {
  assert.equal(shownDescription("Station 1: Fire/Rescue"), "Station 1_ Fire_Rescue");
  assert.equal(shownDescription("Wache Süd (Nacht)?"), "Wache Süd _Nacht__");
});
