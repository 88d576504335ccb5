// The log page follows the log as it grows: new lines are appended once,
// the view stays at the end, and an operator who scrolled up to read is
// not pulled back down.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { DEADLINE_MS, Station, screenshot } from "./harness.mjs";

let station;
let page;

before(async () => {
  station = await new Station().start();
  page = await station.open("showLog.html");
});
after(() => station?.stop());

// Logs a line through test_func, called over the page's own connection.
const logLine = (text) => page.evaluate((line) => import("/bridge.js").then((bridge) => bridge.call("test_func", line)), text);
const shownLog = () => page.locator("#log").textContent();
const waitForShown = (text) => page.waitForFunction((wanted) => document.getElementById("log").textContent.includes(wanted),
  text, { timeout: DEADLINE_MS });
const distanceFromEnd = () => page.locator("#log").evaluate((view) => view.scrollHeight - view.scrollTop - view.clientHeight);

test("the log page shows the log and each new line once, following the end", async () => {
  await waitForShown(`GUI pages at http://127.0.0.1:${station.port}/index.html`);
  for (let index = 0; index < 80; index++) await logLine(`filler line ${index} <i>not markup</i>`);
  await waitForShown("filler line 79 <i>not markup</i>");
  const shown = await shownLog();
  const file = station.logText();
  // what the page shows is the log itself, nothing doubled or lost
  assert.ok(file.startsWith(shown) || shown.startsWith(file), "page and log file differ");
  assert.equal(shown.split("filler line 40 ").length, 2, "a line was appended twice");
  assert.equal(await page.locator("#log i").count(), 0, "log text became markup");
  assert.ok(await distanceFromEnd() < 40, "the view did not follow the new lines");
  await screenshot(page, "showLog");
});

test("scrolling up to read stops the following until the operator jumps back", async () => {
  await page.locator("#log").evaluate((view) => { view.scrollTop = 0; });
  await page.locator("#to-end").waitFor({ state: "visible", timeout: DEADLINE_MS });
  await logLine("line while reading");
  await waitForShown("line while reading");
  assert.equal(await page.locator("#log").evaluate((view) => view.scrollTop), 0, "pulled away from what the operator reads");

  await page.locator("#to-end").click();
  await logLine("line after jumping back");
  await waitForShown("line after jumping back");
  assert.ok(await distanceFromEnd() < 40, "not following after the jump");
  assert.deepEqual(page.errors, []);
});
