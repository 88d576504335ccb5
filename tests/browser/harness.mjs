// Shared pieces of the browser tests: korvane in a temporary working
// directory with its GUI server on a free port, fed by a private audio
// server, and Debian's Chromium driven by playwright-core. The settings
// texts, WAV files, the audio server and the mail server come from the
// Python test support in tests/support, which the end-to-end tests and
// benchmarks share.
//
// Nothing sleeps for a fixed time: every wait is on what korvane's log or
// the page shows, with deadlines generous enough for a busy machine.

import { spawn, spawnSync } from "node:child_process";
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const BINARY = process.env.KORVANE_BINARY;
export const SCRIPTS = process.env.KORVANE_SCRIPTS;
const ARTIFACTS = process.env.KORVANE_BROWSER_ARTIFACTS;
if (!BINARY || !SCRIPTS) throw new Error("KORVANE_BINARY and KORVANE_SCRIPTS must name the binary and scripts/");

const SUPPORT_ENV = { ...process.env, PYTHONPATH: join(SCRIPTS, "..", "tests", "support"), PYTHONDONTWRITEBYTECODE: "1" };
const SUPPORT = ["-m", "korvane_support"];

/** Runs one command of the test support to its end; returns what it printed. */
function support(...args) {
  const result = spawnSync("/usr/bin/python3", [...SUPPORT, ...args], { encoding: "utf8", env: SUPPORT_ENV });
  if (result.status !== 0) throw new Error(`test support ${args[0]} failed: ${result.stderr || result.error}`);
  return result.stdout;
}

/**
 * Starts a test-support command that holds a server: resolves to what it
 * printed once the server is ready and stop(), which closes its input so
 * that it stops the server by its pid, and waits until it has.
 */
function holdFromSupport(...args) {
  const child = spawn("/usr/bin/python3", [...SUPPORT, ...args], { env: SUPPORT_ENV, stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const stop = async () => {
    child.stdin.end();
    await exited;
  };
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (line) => resolve({ ...JSON.parse(line), stop }));
    exited.then((code) => reject(new Error(`test support ${args[0]} ended (status ${code}) before it was ready`)));
  });
}

const FIXTURES = JSON.parse(support("fixtures"));

/** Fills a recipe's {name} placeholders. */
const fill = (recipe, values) => recipe.replace(/\{(\w+)\}/g, (_, name) => String(values[name]));

// An idle machine answers in a second or two; a busy one may need far longer,
// and a wait that succeeds returns at once.
export const DEADLINE_MS = FIXTURES.deadline_ms;

export const CONFIG = `${FIXTURES.config}start_headless = 1\n`;

// Engine 5: 853.2 Hz for 1 s then 1472.9 Hz for 3 s.
export const ENGINE_5 = FIXTURES.engine_5;

/** A tones.cfg section of a two-tone page with a 3-s recording. */
export function toneSet({ section, a, b }, description) {
  return fill(FIXTURES.tone_set, { section, description, a, b });
}

/** A TCP port nothing listens on right now. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Polls check() until it gives a truthy value; throws with what and detail() after the deadline. */
export async function waitFor(check, what, { ms = DEADLINE_MS, detail = () => "" } = {}) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`never saw ${what} within ${ms / 1000} s${detail()}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

/** A WAV of consecutive parts: [seconds, hz] tones, hz null for silence. */
export function makeTone(path, ...parts) {
  support("tone", path, JSON.stringify(parts));
  return path;
}

/** Ends a child we started, by its pid, and waits until it is gone. */
export async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGKILL");
  await gone;
}

/**
 * One korvane with its GUI server, its working directory, a private audio
 * server and a browser. start() gets everything going; stop() ends every
 * process it started, each by its own pid.
 */
export class Station {
  /**
   * korvane: lines of config.cfg's [Korvane] section. tls: korvane serves
   * HTTPS (allow_remote_access = 1 in extraConfig), and the test starts the
   * browser once it knows the certificate.
   */
  constructor({ tones = "", config = CONFIG, extraConfig = "", korvane = "", tls = false } = {}) {
    this.scratch = mkdtempSync(join(tmpdir(), "korvane-browser-"));
    this.workdir = join(this.scratch, "work");
    mkdirSync(join(this.workdir, "audio"), { recursive: true });
    this.config = config;
    this.extraConfig = extraConfig;
    this.korvaneSection = korvane ? `[Korvane]\n${korvane}` : "";
    this.tls = tls;
    this.scheme = tls ? "https" : "http";
    this.tones = tones;
    this.players = [];
    this.korvane = null;
    this.context = null;
  }

  async start() {
    this.port = await freePort();
    writeFileSync(join(this.workdir, "config.cfg"),
      `${this.config}${this.extraConfig}gui_remote_access_port = ${this.port}\n${this.korvaneSection}`);
    writeFileSync(join(this.workdir, "tones.cfg"), this.tones);
    // korvane serves the pages of gui/ in its working directory
    symlinkSync(join(SCRIPTS, "..", "gui"), join(this.workdir, "gui"));
    await this.startAudioServer();
    await this.startKorvane();
    if (!this.tls) await this.startBrowser();
    return this;
  }

  async startAudioServer() {
    this.audio = await holdFromSupport("audio-server");
    this.env = { ...process.env, ...this.audio.env };
  }

  /** Starts korvane and waits until its log names the GUI's address. */
  async startKorvane() {
    const output = openSync(join(this.scratch, "output.txt"), "a");
    this.korvane = spawn(BINARY, ["--serve-gui"], { cwd: this.workdir, env: this.env, stdio: ["ignore", output, output] });
    closeSync(output);
    this.korvane.once("exit", (code, signal) => { this.ended = `korvane ended (status ${code ?? signal})`; });
    this.ended = null;
    // A restart on the same port logs the address once more.
    const address = `GUI pages at ${this.scheme}://127.0.0.1:${this.port}/index.html`;
    this.starts = (this.starts ?? 0) + 1;
    await this.waitForLog((text) => text.split(address).length > this.starts, `"${address}"`);
    this.base = `${this.scheme}://127.0.0.1:${this.port}`;
  }

  /** The browser; a TLS station's test starts it itself, with `args` that trust its certificate. */
  async startBrowser({ args = [], ...options } = {}) {
    // A persistent context is how playwright takes a user-data-dir of our own.
    this.context = await chromium.launchPersistentContext(join(this.scratch, "chromium-profile"), {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", ...args],
      viewport: { width: 1100, height: 900 },
      ...options,
    });
  }

  /**
   * A new tab on one of korvane's pages; script errors are collected in
   * page.errors. watch(page) runs, and is awaited, before the page loads.
   */
  async open(file, watch = () => {}) {
    const page = await this.context.newPage();
    page.errors = [];
    page.on("pageerror", (error) => page.errors.push(String(error)));
    await watch(page);
    await page.goto(`${this.base}/${file}`);
    return page;
  }

  logText() {
    const folder = join(this.workdir, "logfiles");
    if (!existsSync(folder)) return "";
    return readdirSync(folder).filter((name) => /^log_.*\.txt$/.test(name)).sort()
      .map((name) => readFileSync(join(folder, name), "utf8")).join("");
  }

  configText() {
    return readFileSync(join(this.workdir, "config.cfg"), "utf8");
  }

  /** The log text once predicate(text) holds; fails early when korvane ends. */
  waitForLog(predicate, what, ms = DEADLINE_MS) {
    return waitFor(() => {
      const text = this.logText();
      if (predicate(text)) return text;
      if (this.ended) throw new Error(`${this.ended} before the log showed ${what}; its end:\n${text.slice(-3000)}`);
      return null;
    }, `the log line ${what}`, { ms, detail: () => `; the log's end:\n${this.logText().slice(-3000)}` });
  }

  /** Plays a WAV into the audio server; the player is stopped by stop() if still running. */
  play(wav) {
    const player = spawn("paplay", [wav], { env: this.env, stdio: "ignore" });
    this.players.push(player);
    return player;
  }

  file(name) {
    return join(this.scratch, name);
  }

  async stop() {
    if (this.context) await this.context.close().catch(() => {});
    for (const player of this.players) await stopChild(player);
    await stopChild(this.korvane);
    if (this.audio) await this.audio.stop();
    rmSync(this.scratch, { recursive: true, force: true });
  }
}

/**
 * The integration tests' SMTP stand-in on a free loopback port, with its
 * files in `folder`: messages() are those it accepted, stop() ends it by its pid.
 */
export async function startMailServer(folder) {
  const server = await holdFromSupport("stand-in", folder, "smtp_server.py");
  const messages = () => (existsSync(server.events) ? readFileSync(server.events, "utf8") : "").split("\n")
    .filter(Boolean).map((line) => JSON.parse(line)).filter((event) => event.event === "message");
  return { port: server.port, messages, stop: server.stop };
}

/** config.cfg lines that send e-mail through a plain server on loopback. */
export function mailConfig(port) {
  return fill(FIXTURES.mail_settings, { port });
}

/** Keeps a full-page screenshot among the test artefacts. */
export async function screenshot(page, name) {
  const folder = ARTIFACTS || join(process.cwd(), "artifacts");
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`), fullPage: true });
}

/**
 * The remote calls a page sends, as {fn, args}, collected from its WebSocket
 * frames; pass as the watch of Station.open so that none is missed.
 */
export function watchCalls(page) {
  page.calls = [];
  page.on("websocket", (socket) => socket.on("framesent", ({ payload }) => {
    try {
      const message = JSON.parse(String(payload));
      if (message && typeof message.fn === "string") page.calls.push({ fn: message.fn, args: message.args });
    } catch {
      // not a call
    }
  }));
}

/** Calls a remote function over the page's own connection, as a page script would. */
export function bridgeCall(page, fn, ...args) {
  return page.evaluate(([name, values]) => import("/bridge.js").then((bridge) => bridge.call(name, ...values)), [fn, args]);
}

/** Fails when the page is wider than a phone's screen at 390 px. */
export async function assertFitsPhone(page, name) {
  const before = page.viewportSize();
  await page.setViewportSize({ width: 390, height: 844 });
  try {
    await screenshot(page, `${name}-phone`);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    if (overflow > 0) throw new Error(`${name} is ${overflow} px wider than a phone's screen`);
  } finally {
    await page.setViewportSize(before);
  }
}
