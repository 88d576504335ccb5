// The tone-set editor against a listening korvane: a tone set added in the
// editor is saved to tones.cfg, reloaded and recognised when its page is
// played; a wrong value is shown beside its field and nothing is sent; a key
// korvane would stop at is never sent; encrypted files go both ways;
// reordering renumbers; a test page asks first, then its status lines show;
// changes are never lost without a question.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  DEADLINE_MS, ENGINE_5, Station, assertFitsPhone, makeTone, screenshot, toneSet, watchCalls,
} from "./harness.mjs";

const RESCUE = { description: "Rescue Süd 2", a: 1082.0, b: 1530.0 };
const LONG_SET = "[Longtone1]\ndescription = Sirene\nlongtone = 1800\n";
const RELOADED = "tone config has changed & will now be updated";
const ALERT_DONE = "RETURNING AND REMOVING STUFF HERE"; // an alert's last line
const KEY = "Key#2024";

let station;
let page;

before(async () => {
  station = await new Station({ tones: `${toneSet(ENGINE_5, "Engine 5")}\n${LONG_SET}` }).start();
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
  for (const [value, message] of [["abc", /Not a number/], ["0", /Between 50 and 5000 Hz/], ["-853.2", /Between 50 and 5000/],
    ["99999", /Between 50 and 5000/], ["", /Required/]]) {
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

  await page.locator("#tone-atone").fill("853.2");
  assert.equal(await problem.isHidden(), true);
  assert.doesNotMatch(await page.locator("#file-state").textContent(), /unsaved/, "putting the value back still counts as a change");
  // with nothing unsaved the test button is back, and so is how the last test went
  assert.equal(await page.locator("#test").textContent(), "Test this tone set");
  assert.equal(await page.locator("#test").isDisabled(), false);
  assert.match(await page.locator("#test-state").textContent(), /^Test page of Tone2 started/);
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
