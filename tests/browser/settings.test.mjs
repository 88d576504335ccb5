// The settings page against a running korvane: what is saved reaches
// config.cfg and comes back, passwords survive untouched (non-ASCII ones
// included), a wrong value is shown beside its field and never sent, a
// refusal by korvane is shown, and leaving with changes asks first. The
// fields appear once korvane has sent their list.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { DEADLINE_MS, Station, assertFitsPhone, bridgeCall, screenshot, watchCalls } from "./harness.mjs";

const MAIL_PASSWORD = "Grüße €1 ✓";
const FTP_PASSWORD = "ftp-secret";
const b64 = (text) => Buffer.from(text, "utf8").toString("base64");

// The 26 keys korvane needs in every save, or it refuses the whole map.
const SAVED_KEYS = ["ozl_api_key", "email_user", "email_from", "email_pwd", "email_server", "email_port", "email_security",
  "email_authentication", "tone_offset", "email_priority", "mp3_bitrate", "bcc", "copy_from_email", "update_interval",
  "audio_channel", "start_headless", "allow_remote_access", "gui_remote_access_port", "email_send_sequential",
  "upload_ftp_server", "upload_ftp_port", "upload_ftp_username", "upload_ftp_password", "upload_ftp_remote_path",
  "upload_file_prefix", "instance_id"];

let station;

before(async () => {
  station = await new Station({ extraConfig: `email_server = mail.example.org
email_port = 465
email_user = korvane@example.org
email_pwd = ${b64(MAIL_PASSWORD)}
upload_ftp_server = ftp.example.org
upload_ftp_username = uploader
upload_ftp_password = ${b64(FTP_PASSWORD)}
instance_id = none
` }).start();
});
after(() => station?.stop());

// Read and shown: before the form is built there is no field at all, and a
// check of its value alone would pass at once.
const settingsShown = () => document.getElementById("loading")?.hidden === true
  && (document.getElementById("email_server")?.value ?? "") !== "";

async function openSettings() {
  const page = await station.open("editConfig.html", watchCalls);
  await page.waitForFunction(settingsShown, null, { timeout: DEADLINE_MS });
  return page;
}

const saves = (page) => page.calls.filter((call) => call.fn === "receive_config_json");
const resultHeading = (page) => page.locator("#result strong").textContent();

test("saved settings reach config.cfg and come back; passwords stay as they were", async () => {
  const page = await openSettings();
  // what config.cfg holds or implies is what the page shows
  assert.equal(await page.locator("#email_security").inputValue(), "SSL", "the encryption that port 465 implies");
  assert.equal(await page.locator("#instance_id").inputValue(), "", "the word none is no instance name");
  assert.equal(await page.locator("#email_pwd").getAttribute("type"), "password");
  await page.locator("#email_pwd ~ button", { hasText: "Show" }).click();
  assert.equal(await page.locator("#email_pwd").getAttribute("type"), "text");
  assert.equal(await page.locator("#email_pwd").inputValue(), MAIL_PASSWORD);
  assert.ok((await page.locator("#input-devices li").count()) > 0, "no input device listed");

  await page.locator("#email_server").fill("smtp.station7.example");
  await page.locator("#email_from").fill("leitstelle@wache-süd.example");
  await page.locator("#instance_id").fill("Wache Süd 7");
  await page.locator("#tls_certificate").fill("certs/wache süd.pem");
  await page.locator("#webhook_urls").fill("https://board.wache-süd.example/korvane");
  await page.locator("#dirty").filter({ hasText: "Unsaved changes" }).waitFor();
  await page.locator("#save").click();
  await page.locator("#result strong", { hasText: /^Saved$/ }).waitFor({ timeout: DEADLINE_MS });

  const config = station.configText();
  assert.match(config, /^email_server = smtp\.station7\.example$/m);
  assert.match(config, /^email_from = leitstelle@wache-süd\.example$/m);
  assert.match(config, /^instance_id = Wache Süd 7$/m);
  // The certificate file is a [Korvane] setting, not one of Section1's.
  assert.match(config, /^\[Korvane\]\n(?:[^[].*\n)*tls_certificate = certs\/wache süd\.pem$/m);
  assert.match(config, /^\[Channels\]\nwebhook_urls = https:\/\/board\.wache-süd\.example\/korvane$/m);
  assert.doesNotMatch(config, /webhook_secret/, "a setting nobody set is not written");
  assert.ok(!config.includes(MAIL_PASSWORD) && !config.includes(b64(MAIL_PASSWORD)), "the password is stored in the clear");

  const [sent] = saves(page);
  assert.equal(saves(page).length, 1);
  const section = JSON.parse(sent.args[0]).Section1;
  assert.deepEqual(Object.keys(section).sort(), [...SAVED_KEYS].sort());
  assert.deepEqual(JSON.parse(sent.args[0]).Korvane, { tls_certificate: "certs/wache süd.pem", tls_key: "" });
  assert.equal(section.email_pwd, b64(MAIL_PASSWORD));
  assert.equal(section.upload_ftp_password, b64(FTP_PASSWORD));
  assert.equal(await page.locator("#dirty").textContent(), "", "still marked as changed after the save");

  await page.reload();
  await page.waitForFunction(() => document.getElementById("email_server")?.value === "smtp.station7.example", null, { timeout: DEADLINE_MS });
  assert.equal(await page.locator("#email_from").inputValue(), "leitstelle@wache-süd.example");
  assert.equal(await page.locator("#instance_id").inputValue(), "Wache Süd 7");
  assert.equal(await page.locator("#tls_certificate").inputValue(), "certs/wache süd.pem");
  assert.equal(await page.locator("#email_pwd").inputValue(), MAIL_PASSWORD);
  assert.equal(await page.locator("#upload_ftp_password").inputValue(), FTP_PASSWORD);
  const stored = JSON.parse(await bridgeCall(page, "send_config_json")).Section1;
  assert.equal(stored.email_pwd, b64(MAIL_PASSWORD));
  assert.equal(stored.upload_ftp_password, b64(FTP_PASSWORD));
  await screenshot(page, "editConfig");
  await assertFitsPhone(page, "editConfig");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a new non-ASCII password is sent as Base64 of its UTF-8 bytes", async () => {
  const page = await openSettings();
  const password = "Päss wört ✓ 2";
  await page.locator("#upload_ftp_password").fill(password);
  await page.locator("#save").click();
  await page.locator("#result strong", { hasText: /^Saved$/ }).waitFor({ timeout: DEADLINE_MS });
  assert.equal(JSON.parse(saves(page)[0].args[0]).Section1.upload_ftp_password, b64(password));
  const stored = JSON.parse(await bridgeCall(page, "send_config_json")).Section1;
  assert.equal(stored.upload_ftp_password, b64(password));
  assert.equal(stored.email_pwd, b64(MAIL_PASSWORD), "the other password changed");
  await page.close();
});

test("a wrong value is shown beside its field and nothing is sent", async () => {
  const page = await openSettings();
  const configBefore = station.configText();
  const cases = [
    // field, value typed, message beside it
    ["email_port", "70000", /between 1 and 65535/],
    ["email_port", "587.5", /whole number/],
    ["gui_remote_access_port", "0", /between 1 and 65535/],
    ["upload_ftp_port", "21a", /whole number/],
    ["email_from", "leitstelle at example.org", /not an e-mail address/],
    ["email_server", "mail.example.org:587%", /%%/],
    ["upload_ftp_remote_path", "/recordings/50%", /%%/],
    ["email_server", "mail example.org", /No blanks/],
    ["update_interval", "0", /More than 0/],
    ["update_interval", "soon", /Not a number/],
    ["tone_offset", "2", /Between -0.5 and 0.5/],
    ["mp3_bitrate", "", /Required/],
    ["webhook_urls", "https://board.example.org/k, ftp://files.example.org/", /Not an http or https URL: "ftp:\/\/files/],
    ["webhook_urls", "https://board.example.org/a b", /Not an http or https URL/],
    // 10 kB pasted by mistake: quoted cut, so that the reason stays in view
    ["email_from", "a".repeat(10240), /^"a{80}… \(10240 characters\)" is not an e-mail address$/],
  ];
  for (const [key, value, message] of cases) {
    const field = page.locator(`#${key}`);
    const original = await field.inputValue();
    await field.fill(value);
    const problem = page.locator(`#${key}-problem`);
    assert.match(await problem.textContent(), message, `${key} = ${JSON.stringify(value)}`);
    assert.equal(await problem.isVisible(), true);
    assert.equal(await field.getAttribute("aria-invalid"), "true");
    await page.locator("#save").click();
    assert.equal(await resultHeading(page), "Not saved: correct the marked fields first");
    assert.deepEqual(saves(page), [], `${key} = ${JSON.stringify(value)} was sent`);
    if (key === "upload_ftp_port") {
      // two groups have a "Port": the message names its group
      assert.match(await page.locator("#result").textContent(), /Upload of recordings \(FTP\) – Port: /);
    }
    if (value.length > 1000) {
      assert.match(await page.locator("#result").textContent(), /E-mail – From address: "a{80}… \(10240 characters\)" is not/);
    }
    await field.fill(original);
    assert.equal(await problem.isHidden(), true, `${key}'s message stays after the value is put right`);
  }
  // an empty upload port is allowed: it switches the upload off
  await page.locator("#upload_ftp_port").fill("");
  assert.equal(await page.locator("#upload_ftp_port-problem").isHidden(), true);
  assert.equal(station.configText(), configBefore);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a save that korvane refuses is reported with its reason", async () => {
  const page = await openSettings();
  const path = join(station.workdir, "config.cfg");
  const good = station.configText();
  // a repeated key makes config.cfg unreadable, so korvane cannot save into it
  // (put into Section1: an earlier save may have added [Korvane] at the end)
  writeFileSync(path, good.replace(/^\[Section1\]\n/m, "[Section1]\nemail_port = 25\n"));
  try {
    await page.locator("#instance_id").fill("Refused");
    await page.locator("#save").click();
    await page.locator("#result strong", { hasText: /^Not saved$/ }).waitFor({ timeout: DEADLINE_MS });
    assert.ok((await page.locator("#result").textContent()).length > "Not saved".length, "no reason shown");
    assert.equal(await page.locator("#dirty").textContent(), "Unsaved changes", "the refused change no longer counts as unsaved");
  } finally {
    writeFileSync(path, good);
  }
  page.once("dialog", (dialog) => dialog.accept());
  await page.close({ runBeforeUnload: true });
});

test("leaving with unsaved changes asks first; leaving without any does not", async () => {
  const page = await openSettings();
  const dialogs = [];
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.type());
    dialog.dismiss();
  });
  await page.locator("#site-nav a", { hasText: "Log" }).click();
  await page.waitForURL(/showLog\.html$/);
  assert.deepEqual(dialogs, [], "asked although nothing was changed");

  await page.goBack();
  await page.waitForFunction(settingsShown, null, { timeout: DEADLINE_MS });
  await page.locator("#email_user").fill("someone@example.org");
  await page.locator("#site-nav a", { hasText: "Status" }).click();
  assert.deepEqual(dialogs, ["confirm"]);
  assert.match(page.url(), /editConfig\.html$/, "left although the operator said no");
  assert.equal(await page.locator("#email_user").inputValue(), "someone@example.org");

  // closing the tab or reloading it asks through the browser's own question
  const asked = new Promise((resolve) => page.once("dialog", (dialog) => resolve(dialog.type())));
  await page.close({ runBeforeUnload: true });
  assert.equal(await asked, "beforeunload");
});
