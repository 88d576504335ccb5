// Remote access over HTTPS: korvane makes its certificate and logs its
// fingerprint; a browser that trusts exactly that certificate (after checking
// the server presents the logged one) logs in with the GUI password from
// "another machine" (a name that is not loopback) and drives the bridge.
import assert from "node:assert/strict";
import { X509Certificate, createHash } from "node:crypto";
import { hostname } from "node:os";
import { connect } from "node:tls";
import { after, before, test } from "node:test";
import { DEADLINE_MS, Station, bridgeCall, screenshot } from "./harness.mjs";

const GUI_PASSWORD = "Wache Süd 7 – remote";
let station;

before(async () => {
  station = await new Station({
    extraConfig: "allow_remote_access = 1\n",
    korvane: `gui_password = ${GUI_PASSWORD}\n`,
    tls: true,
  }).start();
});
after(() => station?.stop());

/** The certificate the server presents on its port, unverified. */
function presentedCertificate(port) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: "127.0.0.1", port, rejectUnauthorized: false }, () => {
      const raw = socket.getPeerCertificate().raw;
      socket.end();
      resolve(new X509Certificate(raw));
    });
    socket.once("error", reject);
  });
}

test("a browser that pins the logged certificate logs in with the GUI password and uses the bridge", async () => {
  const logged = /GUI certificate \S+ SHA-256 fingerprint: ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})$/m.exec(station.logText());
  assert.ok(logged, "no fingerprint line in the log");
  const presented = await presentedCertificate(station.port);
  assert.equal(presented.fingerprint256, logged[1], "the server presents another certificate than it logged");

  // Chromium trusts a certificate whose public key is in this list, and no other.
  const spki = createHash("sha256").update(presented.publicKey.export({ type: "spki", format: "der" })).digest("base64");
  const name = hostname();
  await station.startBrowser({
    args: [`--ignore-certificate-errors-spki-list=${spki}`, `--host-resolver-rules=MAP ${name} 127.0.0.1`],
    httpCredentials: { username: "operator", password: GUI_PASSWORD },
  });
  // Addressed by this machine's name, as from the station's network: the password is needed.
  station.base = `https://${name}:${station.port}`;
  const page = await station.open("index.html");
  await page.locator("#instance").filter({ hasText: `Port ${station.port}` }).waitFor({ timeout: DEADLINE_MS });
  // A call of the page's own, answered over the bridge inside TLS.
  const [, instance] = await bridgeCall(page, "send_version");
  assert.equal(instance, ` Port ${station.port}`);
  assert.equal(new URL(page.url()).protocol, "https:");
  await screenshot(page, "index-https");
  assert.deepEqual(page.errors, []);
  await page.close();
});
