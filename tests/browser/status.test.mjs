// The status page and the spectrum page against a listening korvane: what
// it hears shows up live, the squelch slider saves once on release, and a
// page's status line arrives.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { DEADLINE_MS, ENGINE_5, SCRIPTS, Station, makeTone, screenshot, stopChild, toneSet } from "./harness.mjs";

const DESCRIPTION = "Engine 5 Süd";

let station;
let status;

before(async () => {
  station = await new Station({ tones: toneSet(ENGINE_5, DESCRIPTION) }).start();
  status = await station.open("index.html");
});
after(() => station?.stop());

test("the status page shows this instance's port and the audio devices", async () => {
  await status.locator("#instance").filter({ hasText: `Port ${station.port}` }).waitFor({ timeout: DEADLINE_MS });
  const [, projectVersion] = readFileSync(join(SCRIPTS, "..", "CMakeLists.txt"), "utf8").match(/project\(korvane VERSION (\S+)/);
  const shown = await status.locator("#version").textContent();
  assert.ok(shown.startsWith(`korvane ${projectVersion}`), `the version shown is ${shown}`);
  assert.equal(await status.locator("#api-key").textContent(), "not set");
  assert.ok(await status.locator("#input-device option").count() > 0, "no input device listed");
  assert.ok(await status.locator("#output-device option").count() > 0, "no output device listed");
  assert.equal(await status.locator("#squelch-number").inputValue(), "300");
});

test("a 1000 Hz tone shows as level, frequency and spectrum peak", async () => {
  const tone = station.play(makeTone(station.file("tone-1000.wav"), [DEADLINE_MS / 1000 + 10, 1000]));
  try {
    const near1000 = (text) => {
      const hz = parseFloat(text);
      return Math.abs(hz - 1000) < 15;
    };
    await status.waitForFunction(() => {
      const hz = parseFloat(document.getElementById("frequency").textContent);
      const level = Number(document.getElementById("level").textContent);
      return Math.abs(hz - 1000) < 15 && level > 300;
    }, null, { timeout: DEADLINE_MS });
    assert.match(await status.locator("#meter").getAttribute("class"), /\bover\b/);
    await screenshot(status, "index-tone");

    const spectrum = await station.open("FFTtest.html");
    await spectrum.locator("#hold").check();
    await spectrum.waitForFunction(() => {
      const hz = parseFloat(document.getElementById("peak").textContent);
      return Math.abs(hz - 1000) < 15;
    }, null, { timeout: DEADLINE_MS });
    assert.ok(near1000(await spectrum.locator("#peak").textContent()));
    await screenshot(spectrum, "FFTtest");
    assert.deepEqual(spectrum.errors, []);
    await spectrum.close();
  } finally {
    await stopChild(tone);
  }
});

test("the squelch slider saves its value once, on release", async () => {
  const saves = [];
  const page = await station.open("index.html", (tab) => tab.on("websocket", (socket) => socket.on("framesent", ({ payload }) => {
    if (String(payload).includes("update_squelch_slider_level")) saves.push(JSON.parse(payload).args[0]);
  })));
  const slider = page.locator("#squelch-slider");
  await slider.waitFor({ state: "visible" });
  await page.waitForFunction(() => !document.getElementById("squelch-slider").disabled, null, { timeout: DEADLINE_MS });
  const box = await slider.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.52, y);
  await page.mouse.down();
  for (const fraction of [0.55, 0.6, 0.65, 0.7]) await page.mouse.move(box.x + box.width * fraction, y, { steps: 3 });
  const whileHeld = await page.locator("#squelch-number").inputValue();
  assert.notEqual(whileHeld, "300", "the number does not follow the slider");
  assert.deepEqual(saves, [], "saved while the slider was still held");
  await page.mouse.up();

  await page.locator("#squelch-saved").filter({ hasText: "Saved" }).waitFor({ timeout: DEADLINE_MS });
  const shown = Number(await page.locator("#squelch-number").inputValue());
  assert.deepEqual(saves, [shown]);
  assert.ok(shown > 300 && shown < 32767, `slider at 70% gave ${shown}`);
  assert.match(station.configText(), new RegExp(`^audio_threshold = ${shown}(\\.0)?$`, "m"));

  // the exact value typed in the box is saved as well, and a new page reads it back
  await page.locator("#squelch-number").fill("450");
  await page.locator("#squelch-number").press("Enter");
  await page.locator("#squelch-saved").filter({ hasText: "Saved 450" }).waitFor({ timeout: DEADLINE_MS });
  assert.match(station.configText(), /^audio_threshold = 450(\.0)?$/m);
  await page.reload();
  await page.waitForFunction(() => document.getElementById("squelch-number").value === "450", null, { timeout: DEADLINE_MS });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a page's status line appears on the status page", async () => {
  const page = makeTone(station.file("page.wav"), [1, null], [2, ENGINE_5.a], [5, ENGINE_5.b], [4, null]);
  station.play(page);
  const line = status.locator("#status-lines li").filter({ hasText: "page received at" });
  await line.first().waitFor({ timeout: DEADLINE_MS });
  const text = await line.first().textContent();
  assert.match(text, /^Engine 5 Süd page received at \d\d:\d\d:\d\d on \d\d\/\d\d\/\d\d$/);
  assert.match(await line.first().getAttribute("class"), /\bpage\b/);
  await screenshot(status, "index");
  assert.deepEqual(status.errors, []);
});
