// The page's connection to korvane: only korvane's own pages may open it,
// the banner tells of a lost connection and goes once korvane is back, and
// the stop button ends korvane.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { DEADLINE_MS, Station, freePort, screenshot, stopChild } from "./harness.mjs";

let station;

before(async () => {
  station = await new Station().start();
});
after(() => station?.stop());

// A page that tries the bridge and writes what happened into its title.
const probePage = (port) => `<!doctype html><title>waiting</title><script>
const socket = new WebSocket("ws://127.0.0.1:${port}/bridge");
socket.onopen = () => { document.title = "open"; };
socket.onerror = () => { document.title = "refused"; };
</script>`;

test("only korvane's own origin may open the bridge", async () => {
  const otherPort = await freePort();
  const other = createServer((request, response) => {
    response.writeHead(200, { "content-type": "text/html" });
    response.end(probePage(station.port));
  });
  await new Promise((resolve) => other.listen(otherPort, "127.0.0.1", resolve));
  try {
    const tab = await station.context.newPage();
    await tab.goto(`http://127.0.0.1:${otherPort}/`);
    await tab.waitForFunction(() => document.title !== "waiting", null, { timeout: DEADLINE_MS });
    assert.equal(await tab.title(), "refused");

    // the same script on korvane's own page does connect, so the refusal is the origin's
    const own = await station.open("index.html");
    await own.setContent(probePage(station.port));
    await own.waitForFunction(() => document.title !== "waiting", null, { timeout: DEADLINE_MS });
    assert.equal(await own.title(), "open");
  } finally {
    other.closeAllConnections(); // the browser keeps its connection open
    await new Promise((resolve) => other.close(resolve));
  }
});

test("a lost connection shows the banner until korvane is back", async () => {
  const page = await station.open("index.html");
  const banner = page.locator("#connection-banner");
  await page.locator("#instance").filter({ hasText: `Port ${station.port}` }).waitFor({ timeout: DEADLINE_MS });
  assert.equal(await banner.isHidden(), true);

  await stopChild(station.korvane);
  await banner.filter({ hasText: "Connection to Korvane lost – reconnecting" }).waitFor({ timeout: DEADLINE_MS });
  await screenshot(page, "index-disconnected");

  // a threshold changed while the page was away shows once it is back
  writeFileSync(join(station.workdir, "config.cfg"), station.configText().replace(/^audio_threshold = .*$/m, "audio_threshold = 777"));
  await station.startKorvane();
  await banner.waitFor({ state: "hidden", timeout: DEADLINE_MS });
  await page.waitForFunction(() => document.getElementById("squelch-number").value === "777", null, { timeout: DEADLINE_MS });
  await page.close();
});

test("the stop button asks first and then ends korvane", async () => {
  const page = await station.open("index.html");
  await page.locator("#instance").filter({ hasText: `Port ${station.port}` }).waitFor({ timeout: DEADLINE_MS });
  const ended = new Promise((resolve) => station.korvane.once("exit", resolve));

  page.once("dialog", (dialog) => dialog.dismiss());
  await page.locator("#stop").click();
  // a call answered after the click shows korvane is still there
  await page.evaluate(() => import("/bridge.js").then((bridge) => bridge.call("send_version")));
  assert.equal(station.ended, null, "korvane ended although the operator said no");

  page.once("dialog", (dialog) => dialog.accept());
  await page.locator("#stop").click();
  await ended;
  await page.locator("#connection-banner").filter({ hasText: "Connection to Korvane lost" }).waitFor({ timeout: DEADLINE_MS });
  assert.deepEqual(page.errors, []);
});
