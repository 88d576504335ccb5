// The status page and the spectrum page against a listening korvane: what
// it hears shows up live, the squelch slider saves once on release, a
// page's status line arrives, and the page stays listed among the recent
// pages with what became of its e-mail.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  DEADLINE_MS, ENGINE_5, SCRIPTS, Station, assertFitsPhone, mailConfig, makeTone, screenshot, startMailServer,
  stopChild, toneSet, waitFor,
} from "./harness.mjs";

const DESCRIPTION = "Engine 5 Süd";
const TIME_TEXT = /^\d\d:\d\d:\d\d on \d\d\/\d\d\/\d\d$/;

let mailFolder;
let mail;
let station;
let status;

before(async () => {
  mailFolder = mkdtempSync(join(tmpdir(), "korvane-browser-mail-"));
  mail = await startMailServer(mailFolder);
  const tones = `${toneSet(ENGINE_5, DESCRIPTION)}text_emails = chief@e5.test\ntext_email_send = after record\n`;
  station = await new Station({ tones, extraConfig: mailConfig(mail.port) }).start();
  status = await station.open("index.html");
});
after(async () => {
  await station?.stop();
  await mail?.stop();
  if (mailFolder) rmSync(mailFolder, { recursive: true, force: true });
});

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

test("a page's status line appears on the status page, and the page stays among the recent pages", async () => {
  assert.ok(await status.locator("#no-recent-pages").isVisible(), "no page yet, and none said so");
  // Every state the newest row shows, in order.
  await status.evaluate(() => {
    const list = document.getElementById("recent-pages");
    window.recentStates = [];
    new MutationObserver(() => {
      const state = list.querySelector("li")?.dataset.state;
      if (state && window.recentStates.at(-1) !== state) window.recentStates.push(state);
    }).observe(list, { childList: true, subtree: true });
  });
  const page = makeTone(station.file("page.wav"), [1, null], [2, ENGINE_5.a], [5, ENGINE_5.b], [4, null]);
  station.play(page);
  const line = status.locator("#status-lines li").filter({ hasText: "page received at" });
  await line.first().waitFor({ timeout: DEADLINE_MS });
  const text = await line.first().textContent();
  assert.match(text, /^Engine 5 Süd page received at \d\d:\d\d:\d\d on \d\d\/\d\d\/\d\d$/);
  assert.match(await line.first().getAttribute("class"), /\bpage\b/);
  await screenshot(status, "index");

  // recording while the task records, sent once the mail server took the text e-mail
  await status.locator('#recent-pages li[data-state="sent"]').waitFor({ timeout: DEADLINE_MS });
  const states = await status.evaluate(() => window.recentStates);
  assert.equal(states[0], "recording", `states shown: ${states}`);
  assert.equal(states.at(-1), "sent", `states shown: ${states}`);
  assert.equal(mail.messages().length, 1);
  assert.deepEqual(mail.messages()[0].rcpt_tos, ["chief@e5.test"]);

  // a page opened afterwards lists it as well: Korvane keeps the pages since it started
  const later = await station.open("index.html");
  await later.setViewportSize({ width: 1280, height: 900 });
  const row = later.locator("#recent-pages li");
  await row.first().waitFor({ timeout: DEADLINE_MS });
  assert.equal(await row.count(), 1);
  assert.equal(await row.locator(".what").textContent(), DESCRIPTION);
  assert.equal(await row.locator(".state").textContent(), "sent");
  assert.match(await row.locator(".when").textContent(), TIME_TEXT);
  assert.ok(await later.locator("#no-recent-pages").isHidden());
  await screenshot(later, "index-recent");
  await assertFitsPhone(later, "index-recent");
  assert.deepEqual(later.errors, []);
  assert.deepEqual(status.errors, []);
  await later.close();
});

test("recent pages show a description as text, cut to fit with the whole of it in its title", async () => {
  const MARKUP = '<b>Engine 5</b><img src="x" onerror="window.injected = true">';
  const LONG = "Station 12 Fire and Rescue, all units of the county, second alarm, ".repeat(3).trim();
  const shown = [
    { time: "14:03:27 on 12/14/23", description: MARKUP, state: "failed" },
    { time: "14:02:10 on 12/14/23", description: LONG, state: "queued" },
    { time: "14:01:55 on 12/14/23", description: "County Siren", state: "recording" },
    { time: "13:58:02 on 12/14/23", description: "Engine 5", state: "sending" },
    { time: "13:40:41 on 12/14/23", description: "Ladder 2", state: "sent" },
    { time: "13:12:09 on 12/14/23", description: "Medic 7", state: "left to another instance" },
    { time: "12:30:00 on 12/14/23", description: "Tanker 3", state: "recorded" },
  ];
  // Korvane's answers to pass_recent_pages replaced on their way to the page.
  const page = await station.open("index.html", (tab) => tab.routeWebSocket(/\/bridge$/, (socket) => {
    const server = socket.connectToServer();
    const asked = new Set();
    socket.onMessage((message) => {
      const call = JSON.parse(String(message));
      if (call.fn === "pass_recent_pages") asked.add(call.id);
      server.send(message);
    });
    server.onMessage((message) => {
      const answer = JSON.parse(String(message));
      socket.send(asked.has(answer.id) ? JSON.stringify({ ...answer, result: shown }) : message);
    });
  }));
  await page.setViewportSize({ width: 1280, height: 900 });
  const rows = page.locator("#recent-pages li");
  await rows.nth(shown.length - 1).waitFor({ timeout: DEADLINE_MS });

  const first = rows.first().locator(".what");
  assert.equal(await first.textContent(), MARKUP);
  assert.equal(await first.getAttribute("title"), MARKUP);
  assert.equal(await page.locator("#recent-pages b, #recent-pages img").count(), 0, "markup was read as HTML");
  assert.equal(await page.evaluate(() => window.injected), undefined);
  assert.deepEqual(await rows.locator(".state").allTextContents(), shown.map(({ state }) => state));

  const long = rows.nth(1).locator(".what");
  const cut = () => long.evaluate((cell) => cell.scrollWidth > cell.clientWidth);
  assert.ok(await cut(), "a long description runs past its row");
  assert.equal(await long.getAttribute("title"), LONG);
  await screenshot(page, "index-recent-states");
  await assertFitsPhone(page, "index-recent-states");
  await page.setViewportSize({ width: 390, height: 844 });
  // The page lays the list out anew for the narrow screen, and the list is
  // refreshed meanwhile: on a busy machine that takes a moment.
  await waitFor(cut, "a long description running past its row on a phone");
  assert.deepEqual(page.errors, []);
  await page.close();
});
