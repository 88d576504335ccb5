// The recordings page and the message page over a ./audio folder with
// recordings of several pages: newest first, played from /audio/, and
// attached to an e-mail that reaches a mail server on loopback.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { DEADLINE_MS, Station, makeTone, screenshot, startMailServer, waitFor } from "./harness.mjs";

// Written out of order; the page must order them by the time in the name.
const RECORDINGS = [
  "Engine_5_2025_12_31_23_59_59.wav",
  "Rescue_2_2026_01_02_03_04_05.wav",
  "Wache_Süd_2026_01_01_00_00_00.wav",
  "notes.txt",
];
const EXPECTED_ORDER = ["Rescue 2", "Wache Süd", "Engine 5", "notes"];
const SUBJECT = "Radio check <i>Süd</i> & more";
const RECIPIENTS = Array.from({ length: 100 }, (_, index) => `unit${index}@example.org`);

let station;
let smtp;

before(async () => {
  station = new Station();
  smtp = await startMailServer(station.scratch);
  station.extraConfig = `email_server = 127.0.0.1
email_port = ${smtp.port}
email_security = none
email_authentication = 0
email_user = korvane@example.org
email_from = korvane@example.org
bcc = 0
email_send_sequential = none
`;
  const audio = join(station.workdir, "audio");
  for (const name of RECORDINGS.filter((name) => name.endsWith(".wav"))) {
    makeTone(join(audio, name), [1.5, 700]);
  }
  const mp3 = spawnSync("ffmpeg", ["-loglevel", "error", "-i", join(audio, RECORDINGS[1]), join(audio, "Rescue_2_2026_01_02_03_04_05.mp3")]);
  assert.equal(mp3.status, 0, String(mp3.stderr));
  writeFileSync(join(audio, "notes.txt"), "not a recording\n");
  await station.start();
});
after(async () => {
  await station?.stop();
  await smtp?.stop();
});

test("recordings are listed newest first, one row per page with its formats", async () => {
  const page = await station.open("listAudio.html");
  const rows = page.locator("#recordings li");
  await rows.nth(EXPECTED_ORDER.length - 1).waitFor({ timeout: DEADLINE_MS });
  const titles = await rows.locator(".name strong").allTextContents();
  assert.deepEqual(titles, EXPECTED_ORDER);
  assert.deepEqual(await rows.nth(0).locator("button").allTextContents(), ["Play MP3", "Play WAV"]);
  assert.equal(await rows.nth(3).locator("a").getAttribute("href"), "/audio/notes.txt");
  await screenshot(page, "listAudio");
  await page.close();
});

test("a recording with a non-ASCII name plays from /audio/", async () => {
  const page = await station.open("listAudio.html");
  const row = page.locator("#recordings li").filter({ hasText: "Wache Süd" });
  await row.getByRole("button", { name: "Play WAV" }).click({ timeout: DEADLINE_MS });
  await page.waitForFunction(() => {
    const player = document.getElementById("player");
    return player.error === null && Number.isFinite(player.duration) && player.duration > 0;
  }, null, { timeout: DEADLINE_MS });
  const { duration, error } = await page.locator("#player").evaluate((player) => ({ duration: player.duration, error: player.error }));
  assert.equal(error, null);
  assert.ok(Math.abs(duration - 1.5) < 0.1, `duration ${duration} s`);
  assert.equal(await page.locator("#now-playing").textContent(), "Wache_Süd_2026_01_01_00_00_00.wav");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the message page sends an e-mail with a recording to 100 recipients and shows the answer", async () => {
  const status = await station.open("index.html");
  const page = await station.open("adminMessage.html");
  await page.locator("#attach option", { hasText: "Rescue_2_2026_01_02_03_04_05.wav" }).waitFor({ state: "attached", timeout: DEADLINE_MS });
  assert.equal(await page.locator("#attach option", { hasText: "notes.txt" }).count(), 0, "a non-recording offered");
  await page.locator("#to").fill(RECIPIENTS.join(", "));
  await page.locator("#subject").fill(SUBJECT);
  await page.locator("#body").fill("Test of the station's mail.");
  await page.locator("#attach").selectOption("Rescue_2_2026_01_02_03_04_05.wav");
  await page.locator("#send").click();
  const result = page.locator("#result.ok");
  await result.waitFor({ timeout: DEADLINE_MS });
  assert.match(await result.textContent(), /^SentWAV Emails sent succesfully to:\nunit0@example\.org, /);
  await screenshot(page, "adminMessage");

  const messages = smtp.messages();
  assert.equal(messages.length, 1);
  assert.equal(messages[0].rcpt_tos.length, RECIPIENTS.length);
  assert.ok(messages[0].parts.some((part) => part.filename === "Rescue_2_2026_01_02_03_04_05.wav"), "no attachment");
  // the subject's markup reaches the status line as the characters typed
  const line = status.locator("#status-lines li", { hasText: `${SUBJECT} WAV Group Email Sent at` });
  await line.waitFor({ timeout: DEADLINE_MS });
  assert.equal(await status.locator("#status-lines i").count(), 0, "the subject became markup");
  assert.deepEqual([...page.errors, ...status.errors], []);
});
