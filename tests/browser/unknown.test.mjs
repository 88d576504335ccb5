// The page of unknown pages against a running korvane on its private audio
// server: a page no tone set has is played, listed with its tones, its clip
// plays, "Add as tone set" opens the tone editor with a new tone set holding
// the tones measured on the clip, and once it is saved the same page played
// again is found.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { DEADLINE_MS, Station, makeTone } from "./harness.mjs";

const A_HZ = 707.3;
const B_HZ = 1092.4;

let station;

before(async () => {
  station = await new Station({ tones: "" }).start();
});
after(() => station?.stop());

const foundLine = (description) => `${description} Tone Set Found`;

test("an unknown page is listed, heard, added as a tone set and then found", async () => {
  const wav = makeTone(station.file("unknown.wav"), [1, null], [1.2, A_HZ], [3.2, B_HZ], [7, null]);
  station.play(wav);
  await station.waitForLog((log) => log.includes("unknown page heard: A "), '"unknown page heard"');

  const page = await station.open("unknownPages.html");
  const row = page.locator("#unknown-pages li").first();
  await row.locator("a", { hasText: "Add as tone set" }).waitFor({ timeout: DEADLINE_MS });
  const title = await row.locator("strong").textContent();
  const [, heardA, heardB] = /^A ([0-9.]+) Hz [0-9.]+ s, B ([0-9.]+) Hz/.exec(title);
  assert.ok(Math.abs(Number(heardA) - A_HZ) < 6 && Math.abs(Number(heardB) - B_HZ) < 6, title);

  await row.locator("button", { hasText: "Play" }).click();
  const clip = await page.locator("#player").getAttribute("src");
  assert.match(clip, /^\/audio\/unknown\/unknown_.*\.wav$/);
  const served = await page.evaluate(async (address) => {
    const answer = await fetch(address);
    return { status: answer.status, bytes: (await answer.arrayBuffer()).byteLength };
  }, clip);
  assert.equal(served.status, 200);
  assert.ok(served.bytes > 11025 * 2 * 9, `a clip of the tones and 5 s after them, not ${served.bytes} bytes`);

  await row.locator("a", { hasText: "Add as tone set" }).click();
  await page.waitForURL(/editTones\.html$/, { timeout: DEADLINE_MS });
  await page.locator("#set-title", { hasText: "two-tone set" }).waitFor({ timeout: DEADLINE_MS });
  assert.equal(await page.locator("#tone-atone").inputValue(), A_HZ.toFixed(1), "measured to 0.1 Hz on the clip");
  assert.equal(await page.locator("#tone-btone").inputValue(), B_HZ.toFixed(1));
  assert.notEqual(await page.locator("#tone-atonelength").inputValue(), "");
  await page.locator("#tone-description").fill("Engine 7");
  await page.locator("#save").click();
  await page.locator("#result strong", { hasText: /^Saved$/ }).waitFor({ timeout: DEADLINE_MS });
  assert.match(readFileSync(join(station.workdir, "tones.cfg"), "utf8"), /^atone = 707\.3$/m);
  await station.waitForLog((log) => log.includes("tone config has changed & will now be updated"), "the reload");

  station.play(wav);
  await station.waitForLog((log) => log.includes(foundLine("Engine 7")), `"${foundLine("Engine 7")}"`);
  assert.equal(station.logText().split("unknown page heard: A ").length - 1, 1, "a known page is no unknown page");
});
