// "Send a test notice" on the settings page against a running korvane: a
// webhook receiver in this test gets a signed test event (never a page) and
// the card shows each target's answer, one that cannot be reached
// included; a channel with nothing set up says so, and unsaved changes are
// saved first, as the test uses the saved settings.
import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import { DEADLINE_MS, Station } from "./harness.mjs";

const SECRET = "Wache Süd 7 secret";
const received = [];
let receiver;
let station;

async function listening(server) {
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server.address().port;
}

async function closedPort() {
  const probe = createServer();
  const port = await listening(probe);
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

before(async () => {
  receiver = createServer((request, answer) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      received.push({ headers: request.headers, body: Buffer.concat(chunks).toString("utf8"), path: request.url });
      answer.writeHead(204).end();
    });
  });
  const port = await listening(receiver);
  const unreachable = await closedPort();
  station = await new Station({
    korvane: `serve_gui = 0\n[Channels]\nwebhook_urls = http://127.0.0.1:${port}/hook?token=t0k3n, ` +
      `http://127.0.0.1:${unreachable}/gone\nwebhook_secret = ${SECRET}\n`,
  }).start();
});
after(async () => {
  await station?.stop();
  receiver?.close();
});

async function openSettings() {
  const page = await station.open("editConfig.html");
  await page.locator('button[data-test-channel="webhook"]').waitFor({ timeout: DEADLINE_MS });
  return page;
}

const outcome = (page, channel) => page.locator(`button[data-test-channel="${channel}"] ~ ul.test-outcome li`);

test("each webhook gets a signed test event and the card shows what each answered", async () => {
  const page = await openSettings();
  await page.locator('button[data-test-channel="webhook"]').click();
  await page.waitForFunction(() => document.querySelectorAll('button[data-test-channel="webhook"] ~ ul li').length === 2,
    null, { timeout: DEADLINE_MS });
  const lines = await outcome(page, "webhook").allTextContents();
  assert.match(lines[0], /^webhook http:\/\/127\.0\.0\.1:\d+\/…: accepted – answered 204$/);
  assert.match(lines[1], /: failed – /);
  assert.equal(await outcome(page, "webhook").nth(0).getAttribute("class"), "ok");
  assert.equal(await outcome(page, "webhook").nth(1).getAttribute("class"), "problem");
  assert.ok(lines.every((line) => !line.includes("t0k3n")), "no token on the page");

  assert.equal(received.length, 1);
  const [request] = received;
  assert.equal(request.headers["x-korvane-event"], "test", "a receiver that acts on pages ignores it");
  const notice = JSON.parse(request.body);
  assert.equal(notice.event, "test");
  assert.match(notice.description, /not a page/);
  const signature = createHmac("sha256", SECRET).update(`${request.headers["x-korvane-timestamp"]}.${request.body}`).digest("hex");
  assert.equal(request.headers["x-korvane-signature"], `sha256=${signature}`);
  assert.match(station.logText(), /test notice to webhook http:\/\/127\.0\.0\.1:\d+\/…: accepted/);
});

test("a channel with nothing set up says so; unsaved changes are saved first", async () => {
  const page = await openSettings();
  await page.locator('button[data-test-channel="mqtt"]').click();
  await outcome(page, "mqtt").filter({ hasText: "Nothing is set up here yet" }).waitFor({ timeout: DEADLINE_MS });

  await page.locator("#ntfy_topic").fill("wache-sued-7-pages");
  await page.locator('button[data-test-channel="push"]').click();
  await outcome(page, "push").filter({ hasText: "Save first" }).waitFor({ timeout: DEADLINE_MS });
});
