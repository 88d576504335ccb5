// The tone-set editor against a listening korvane: a tone set added in the
// editor is saved to tones.cfg, reloaded and recognised when its page is
// played; a wrong value is shown beside its field and nothing is sent; a key
// korvane would stop at is never sent; encrypted files go both ways;
// reordering renumbers; a test page asks first, then its status lines show;
// changes are never lost without a question; a frequency korvane cannot hear
// is refused in its words and with its band; a long description is shown
// cut; a save that a remote tone file replaces is warned of and told.
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  CONFIG, DEADLINE_MS, ENGINE_5, Station, assertFitsPhone, freePort, makeTone, screenshot, toneSet, watchCalls,
} from "./harness.mjs";

const RESCUE = { description: "Rescue Süd 2", a: 1082.0, b: 1530.0 };
const LONG_SET = "[Longtone1]\ndescription = Sirene\nlongtone = 1800\n";
const RELOADED = "tone config has changed & will now be updated";
const ALERT_DONE = "RETURNING AND REMOVING STUFF HERE"; // an alert's last line
const KEY = "Key#2024";
// A receiver corrected by 1 %: the band Korvane hears moves with it, and the
// editor must say so from Korvane's answer, not from numbers of its own.
const TONE_OFFSET = 0.01;
const BAND = "249.9 Hz to 3031.0 Hz";

let station;
let page;

before(async () => {
  station = await new Station({
    tones: `${toneSet(ENGINE_5, "Engine 5")}\n${LONG_SET}`,
    config: CONFIG.replace(/^Tone_Offset = 0$/m, `Tone_Offset = ${TONE_OFFSET}`),
  }).start();
  page = await station.open("editTones.html", watchCalls);
  page.on("dialog", (dialog) => page.answer(dialog));
  page.answer = (dialog) => dialog.dismiss();
  await rows().nth(1).waitFor({ timeout: DEADLINE_MS });
});
after(() => station?.stop());

const rows = () => page.locator("#tone-list li");
const tonesFile = () => readFileSync(join(station.workdir, "tones.cfg"));
const sectionsOf = (text) => [...String(text).matchAll(/^\[([^\]]+)\]$/gm)].map((match) => match[1]);
const count = (text) => station.logText().split(text).length - 1;
const reloads = () => count(RELOADED);
// korvane logs every tone map it receives as one line of JSON
const receivedMaps = () => station.logText().split("\n").filter((line) => line.startsWith('{"Tone1":')).length;
const callsOf = (fn) => page.calls.filter((call) => call.fn === fn);
const resultHeading = () => page.locator("#result strong").textContent();
const saved = () => page.locator("#result strong", { hasText: /^Saved$/ }).waitFor({ timeout: DEADLINE_MS });

/** Answers every dialog of the page with answer(dialog) while task runs; returns their types. */
async function withDialogs(answer, task) {
  const seen = [];
  page.answer = (dialog) => {
    seen.push(dialog.type());
    return answer(dialog);
  };
  try {
    await task();
  } finally {
    page.answer = (dialog) => dialog.dismiss();
  }
  return seen;
}

async function selectSet(name) {
  await rows().locator(".set-button", { hasText: name }).first().click();
  await page.locator("#set-title", { hasText: `${name} ·` }).waitFor();
}

test("the editor lists the tone sets of tones.cfg", async () => {
  assert.deepEqual(await rows().locator(".set-name").allTextContents(), ["Tone1", "Longtone1"]);
  assert.deepEqual(await rows().locator(".set-description").allTextContents(), ["Engine 5", "Sirene"]);
  assert.equal(await page.locator("#set-title").textContent(), "Tone1 · two-tone set");
  assert.equal(await page.locator("#tone-atone").inputValue(), "853.2");
  assert.equal(await page.locator("#tone-longtone").isHidden(), true, "a long-tone field on a two-tone set");
  await selectSet("Longtone1");
  assert.equal(await page.locator("#tone-longtone").inputValue(), "1800");
  assert.equal(await page.locator("#tone-atone").isHidden(), true, "a two-tone field on a long-tone set");
});

test("a tone set added in the editor is saved, reloaded and recognised when its page plays", async () => {
  await page.locator("#add-two").click();
  await page.locator("#set-title", { hasText: "Tone2 · two-tone set" }).waitFor();
  await page.locator("#tone-description").fill(RESCUE.description);
  await page.locator("#tone-atone").fill(RESCUE.a.toFixed(1));
  await page.locator("#tone-atonelength").fill("1.0");
  await page.locator("#tone-btone").fill(RESCUE.b.toFixed(1));
  await page.locator("#tone-btonelength").fill("3.0");
  await page.locator("#tone-record_seconds").fill("3");
  await page.locator("#tone-release_time").fill("0.4");
  assert.equal(await page.locator("#test").textContent(), "Save first to test");
  assert.equal(await page.locator("#test").isDisabled(), true);

  const before = reloads();
  await page.locator("#save").click();
  await saved();
  assert.equal(receivedMaps(), 1, "the received map is not logged as the wrong-value test expects");
  const text = tonesFile().toString("utf8");
  assert.deepEqual(sectionsOf(text), ["Tone1", "Tone2", "Longtone1"]);
  const tone2 = text.slice(text.indexOf("[Tone2]"), text.indexOf("[Longtone1]"));
  assert.match(tone2, /^description = Rescue Süd 2$/m);
  assert.match(tone2, /^atone = 1082\.0$/m);
  assert.match(tone2, /^btone = 1530\.0$/m);
  assert.doesNotMatch(tone2, /^(gaplength|longtone|email_subject) =/m, "an empty or foreign field was written");
  await station.waitForLog(() => reloads() > before, `"${RELOADED}"`);

  const alertsBefore = count(ALERT_DONE);
  const wav = makeTone(station.file("rescue.wav"), [1, null], [2, RESCUE.a], [5, RESCUE.b], [4, null]);
  station.play(wav);
  await station.waitForLog((log) => log.includes(`${RESCUE.description} Tone Set Found`), `"${RESCUE.description} Tone Set Found"`);
  // the alert ends before the next test, so that its status lines cannot pass for the test page's
  await station.waitForLog(() => count(ALERT_DONE) > alertsBefore, `"${ALERT_DONE}"`);
});

test("a saved tone set can be test-paged and its status lines show on the page", async () => {
  await selectSet("Tone2");
  assert.equal(await page.locator("#test").textContent(), "Test this tone set");
  const alertsBefore = count(ALERT_DONE);
  // It asks first, saying what goes out; declined, nothing is sent.
  const questions = [];
  page.answer = (dialog) => { questions.push(dialog.message()); return dialog.dismiss(); };
  await page.locator("#test").click();
  assert.equal(questions.length, 1);
  assert.match(questions[0], /^Send a test page of Tone2 \(Rescue Süd 2\) now\? .*real page: none of its own notices/);
  assert.deepEqual(callsOf("test_page"), []);
  page.answer = (dialog) => { questions.push(dialog.message()); return dialog.accept(); };
  await page.locator("#test").click();
  page.answer = (dialog) => dialog.dismiss();
  const line = page.locator("#test-lines li", { hasText: `${RESCUE.description} page received at` });
  await line.first().waitFor({ timeout: DEADLINE_MS });
  assert.deepEqual(callsOf("test_page").map((call) => call.args), [["Tone2"]]);
  await station.waitForLog(() => count(ALERT_DONE) > alertsBefore, `"${ALERT_DONE}"`);
  await screenshot(page, "editTones");
  await assertFitsPhone(page, "editTones");
});

test("a wrong frequency is shown beside its field and nothing is sent", async () => {
  await selectSet("Tone1");
  const file = tonesFile();
  const reloadsBefore = reloads();
  const savesBefore = callsOf("receive_tones_json").length;
  const receivedBefore = receivedMaps();
  const problem = page.locator("#tone-atone-problem");
  for (const [value, message] of [["abc", /Not a number/], ["0", /^A frequency above 0 Hz$/], ["-853.2", /^A frequency above 0 Hz$/],
    ["4000", new RegExp(`^tone A 4000\\.0 Hz is outside the band Korvane hears, ${BAND}$`)],
    ["200", new RegExp(`^tone A 200\\.0 Hz is outside the band Korvane hears, ${BAND}$`)], ["", /Required/]]) {
    await page.locator("#tone-atone").fill(value);
    assert.match(await problem.textContent(), message, `Tone A ${JSON.stringify(value)}`);
    assert.equal(await problem.isVisible(), true);
    assert.equal(await rows().first().locator(".set-problem").textContent(), "needs correcting");
    await page.locator("#save").click();
    assert.equal(await resultHeading(), "Not saved: correct these first");
    assert.match(await page.locator("#result").textContent(), /Tone1 \(Engine 5\) – Tone A: /);
  }
  assert.equal(callsOf("receive_tones_json").length, savesBefore, "a save with a wrong value was sent");
  assert.deepEqual(tonesFile(), file);
  assert.equal(reloads(), reloadsBefore);
  assert.equal(receivedMaps(), receivedBefore, "korvane logged a received tone map");
  assert.ok(callsOf("tone_limits").length > 0, "the editor never asked korvane what it can hear");
  // Heard only through the 1 % correction: its top report, 3031.0 Hz, lies within 2 %.
  await page.locator("#tone-atone").fill("3075");
  assert.equal(await problem.isHidden(), true, await problem.textContent());

  await page.locator("#tone-atone").fill("853.2");
  assert.equal(await problem.isHidden(), true);
  assert.doesNotMatch(await page.locator("#file-state").textContent(), /unsaved/, "putting the value back still counts as a change");
  // with nothing unsaved the test button is back, and so is how the last test went
  assert.equal(await page.locator("#test").textContent(), "Test this tone set");
  assert.equal(await page.locator("#test").isDisabled(), false);
  assert.match(await page.locator("#test-state").textContent(), /^Test page of Tone2 started/);
});

test("a 10 kB description is shown cut with its length, and the error beside it stays in view", async () => {
  await selectSet("Tone1");
  const long = "Engine5-".repeat(1280);
  const shown = `${long.slice(0, 80)}… (10240 characters)`;
  await page.locator("#tone-description").fill(long);
  assert.equal(await rows().first().locator(".set-description").textContent(), shown);
  assert.equal((await page.locator("#tone-description").inputValue()).length, 10240, "the field lost part of the value");
  await page.locator("#tone-atone").fill("4000");
  await page.locator("#save").click();
  assert.equal(await resultHeading(), "Not saved: correct these first");
  const result = await page.locator("#result").textContent();
  assert.ok(result.includes(`Tone1 (${shown}) – Tone A: tone A 4000.0 Hz is outside the band Korvane hears, ${BAND}`), result.slice(0, 400));
  assert.ok(result.length < 400, `the result holds ${result.length} characters`);

  await page.locator("#tone-atone").fill("853.2");
  await page.locator("#tone-description").fill("Engine 5");
  assert.doesNotMatch(await page.locator("#file-state").textContent(), /unsaved/);
});

test("a key korvane cannot use is never sent; an encrypted file goes both ways", async () => {
  const sentBefore = page.calls.length;
  for (const key of ["short", "ninechars", "Schlüss1"]) {
    await page.locator("#file-key").fill(key);
    assert.notEqual(await page.locator("#file-key-problem").textContent(), "", `no message for the key ${key}`);
    await page.locator("#load").click();
    await page.locator("#save").click();
  }
  const tonesCalls = page.calls.slice(sentBefore).filter((call) => /tones_json/.test(call.fn));
  assert.deepEqual(tonesCalls, [], "a key of the wrong length reached korvane");

  const file = tonesFile();
  const reloadsBefore = reloads();
  await page.locator("#file-name").fill("secret.cfg");
  await page.locator("#file-key").fill(KEY);
  await page.locator("#save").click();
  await saved();
  const secret = readFileSync(join(station.workdir, "secret.cfg"));
  assert.ok(!secret.includes("Engine 5") && !secret.includes("atone"), "secret.cfg is not encrypted");
  assert.deepEqual(tonesFile(), file);
  assert.equal(reloads(), reloadsBefore, "an encrypted save reloaded the tone sets");
  assert.match(await page.locator("#test-state").textContent(), /load it to test/);

  await page.locator("#file-name").fill("tones.cfg");
  await page.locator("#file-key").fill("");
  await page.locator("#load").click();
  await page.locator("#file-state", { hasText: /^tones\.cfg: 3 tone sets$/ }).waitFor({ timeout: DEADLINE_MS });
  await page.locator("#file-name").fill("secret.cfg");
  await page.locator("#file-key").fill(KEY);
  await page.locator("#load").click();
  await page.locator("#file-state", { hasText: "secret.cfg (encrypted): 3 tone sets" }).waitFor({ timeout: DEADLINE_MS });
  assert.deepEqual(await rows().locator(".set-description").allTextContents(), ["Engine 5", RESCUE.description, "Sirene"]);

  await page.locator("#file-name").fill("tones.cfg");
  await page.locator("#file-key").fill("");
  await page.locator("#load").click();
  await page.locator("#file-state", { hasText: /^tones\.cfg: 3 tone sets$/ }).waitFor({ timeout: DEADLINE_MS });
});

test("moving a tone set renumbers it, deleting asks, and the file follows", async () => {
  await selectSet("Tone2");
  await page.locator("#move-up").click();
  await page.locator("#set-title", { hasText: "Tone1 · two-tone set" }).waitFor();
  assert.deepEqual(await rows().locator(".set-description").allTextContents(), [RESCUE.description, "Engine 5", "Sirene"]);
  assert.equal(await page.locator("#move-up").isDisabled(), true);

  await selectSet("Longtone1");
  const kept = await withDialogs((dialog) => dialog.dismiss(), () => page.locator("#delete").click());
  assert.deepEqual(kept, ["confirm"]);
  assert.equal(await rows().count(), 3, "deleted although the operator said no");
  const deleted = await withDialogs((dialog) => dialog.accept(), () => page.locator("#delete").click());
  assert.deepEqual(deleted, ["confirm"]);
  assert.equal(await rows().count(), 2);

  await page.locator("#save").click();
  await saved();
  const text = tonesFile().toString("utf8");
  assert.deepEqual(sectionsOf(text), ["Tone1", "Tone2"]);
  assert.match(text.slice(text.indexOf("[Tone1]"), text.indexOf("[Tone2]")), /^description = Rescue Süd 2$/m);
  assert.match(text.slice(text.indexOf("[Tone2]")), /^description = Engine 5$/m);
});

test("unsaved changes are never dropped without a question", async () => {
  await selectSet("Tone2");
  await page.locator("#tone-description").fill("Engine 5 changed");
  await page.locator("#file-state", { hasText: "unsaved changes" }).waitFor();

  const readsBefore = callsOf("send_tones_json").length;
  const onLoad = await withDialogs((dialog) => dialog.dismiss(), () => page.locator("#load").click());
  assert.deepEqual(onLoad, ["confirm"]);
  assert.equal(await page.locator("#tone-description").inputValue(), "Engine 5 changed", "load went ahead after a no");
  assert.equal(callsOf("send_tones_json").length, readsBefore, "the file was read although the operator said no");

  const onLink = await withDialogs((dialog) => dialog.dismiss(), () => page.locator("#site-nav a", { hasText: "Status" }).click());
  assert.deepEqual(onLink, ["confirm"]);
  assert.match(page.url(), /editTones\.html$/);

  const onReload = await withDialogs((dialog) => dialog.dismiss(), async () => {
    const asked = new Promise((resolve) => page.once("dialog", resolve));
    page.reload().catch(() => {}); // stays pending while the question is open
    await asked;
  });
  assert.deepEqual(onReload, ["beforeunload"]);
  assert.equal(await page.locator("#tone-description").inputValue(), "Engine 5 changed");

  // once the operator agrees, the file's content is back
  await withDialogs((dialog) => dialog.accept(), () => page.locator("#load").click());
  await page.locator("#file-state", { hasText: /^tones\.cfg: 2 tone sets$/ }).waitFor({ timeout: DEADLINE_MS });
  assert.equal(await page.locator("#tone-description").inputValue(), "Engine 5");
  assert.equal(existsSync(join(station.workdir, "temp.tmp")), false);
  assert.deepEqual(page.errors, []);
});

test("with a remote.cfg the editor warns before saving, and the save says the remote file replaced it", async () => {
  const remote = `${toneSet(ENGINE_5, "County Engine 5")}`;
  const server = createServer((request, response) => response.end(remote));
  const port = await freePort();
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  const remoteCfg = join(station.workdir, "remote.cfg");
  // a user, password and query in the URL never reach the page
  writeFileSync(remoteCfg, `[Remote]\nURL = http://crew:pw1234@127.0.0.1:${port}/station7.cfg?token=s3cret\n`);
  const shownUrl = `http://127.0.0.1:${port}/station7.cfg`;
  try {
    await page.locator("#load").click();
    const note = page.locator("#remote-note");
    await note.waitFor({ timeout: DEADLINE_MS });
    assert.match(await note.textContent(), new RegExp(`fetch its tone file from ${shownUrl} at every load`));
    assert.doesNotMatch(await page.content(), /pw1234|s3cret/);
    await page.locator("#file-name").fill("other.cfg");
    assert.equal(await note.isHidden(), true, "the note shows for a file remote.cfg does not replace");
    await page.locator("#file-name").fill("tones.cfg");
    assert.equal(await note.isVisible(), true);

    await selectSet("Tone1");
    await page.locator("#tone-description").fill("Rescue Süd 2 edited");
    const savesBefore = callsOf("receive_tones_json").length;
    const declined = [];
    await withDialogs((dialog) => { declined.push(dialog.message()); return dialog.dismiss(); }, () => page.locator("#save").click());
    assert.equal(declined.length, 1);
    assert.match(declined[0], new RegExp(`^tones\\.cfg comes from ${shownUrl} \\(remote\\.cfg\\).*replaces what you save`));
    assert.equal(callsOf("receive_tones_json").length, savesBefore, "saved although the operator said no");

    await withDialogs((dialog) => dialog.accept(), () => page.locator("#save").click());
    await page.locator("#result strong", { hasText: "Saved – the remote tone file decides" }).waitFor({ timeout: DEADLINE_MS });
    assert.match(await page.locator("#result").textContent(), new RegExp(`Saved, then replaced: remote\\.cfg names ${shownUrl}`));
    assert.equal(tonesFile().toString("utf8"), remote, "tones.cfg is not the remote tone file");
    assert.deepEqual(await rows().locator(".set-description").allTextContents(), ["County Engine 5"]);
  } finally {
    rmSync(remoteCfg, { force: true });
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
  assert.deepEqual(page.errors, []);
});
