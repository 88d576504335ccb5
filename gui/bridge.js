// The page's one connection to Korvane: remote calls over the WebSocket at
// /bridge, status lines pushed by Korvane, and a banner while the connection
// is down. Korvane may restart or the station's network may drop, so the
// connection is re-opened with a growing pause and calls wait for it.

const CALL_TIMEOUT_MS = 120000; // mail may try three times, each with its own time-outs
const FIRST_RETRY_MS = 500;
const LONGEST_RETRY_MS = 10000;

let socket = null;
let nextId = 1;
let retryMs = FIRST_RETRY_MS;
let everConnected = false;
const pending = new Map(); // id -> {resolve, reject, timer}
const waitingForOpen = []; // sends queued while no connection is open
const statusHandlers = [];
const connectHandlers = [];

function bridgeUrl() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}/bridge`;
}

function banner() {
  let element = document.getElementById("connection-banner");
  if (!element) {
    element = document.createElement("div");
    element.id = "connection-banner";
    element.setAttribute("role", "alert");
    element.hidden = true;
    document.body.prepend(element);
  }
  return element;
}

function showBanner(text) {
  const element = banner();
  element.textContent = text;
  element.hidden = text === "";
  document.body.classList.toggle("disconnected", text !== "");
}

function settleAll(error) {
  for (const [id, call] of pending) {
    clearTimeout(call.timer);
    call.reject(error);
    pending.delete(id);
  }
}

function onMessage(event) {
  let message;
  try {
    message = JSON.parse(event.data);
  } catch {
    return; // not ours to understand
  }
  if (message === null || typeof message !== "object") return;
  if (message.fn === "write_status_line" && Array.isArray(message.args)) {
    const text = String(message.args[0] ?? "");
    for (const handler of statusHandlers) handler(text);
    return;
  }
  const call = pending.get(message.id);
  if (!call) return;
  pending.delete(message.id);
  clearTimeout(call.timer);
  if ("error" in message) call.reject(new Error(String(message.error)));
  else call.resolve(message.result ?? null);
}

function connect() {
  socket = new WebSocket(bridgeUrl());
  socket.addEventListener("open", () => {
    retryMs = FIRST_RETRY_MS;
    everConnected = true;
    showBanner("");
    for (const send of waitingForOpen.splice(0)) send();
    for (const handler of connectHandlers) handler();
  });
  socket.addEventListener("message", onMessage);
  socket.addEventListener("close", () => {
    settleAll(new Error("connection lost"));
    showBanner(everConnected
      ? "Connection to Korvane lost – reconnecting…"
      : "Connecting to Korvane…");
    setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, LONGEST_RETRY_MS);
  });
}

/** Calls a remote function; resolves with its result, rejects with its error. */
export function call(fn, ...args) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    const send = () => {
      const timer = setTimeout(() => {
        pending.delete(id);
        reject(new Error(`no answer to ${fn}`));
      }, CALL_TIMEOUT_MS);
      pending.set(id, { resolve, reject, timer });
      socket.send(JSON.stringify({ id, fn, args }));
    };
    if (socket && socket.readyState === WebSocket.OPEN) send();
    else waitingForOpen.push(send);
  });
}

/** handler(text) runs for every status line Korvane sends. */
export function onStatusLine(handler) {
  statusHandlers.push(handler);
}

/** handler() runs at every (re)connection, so a page can reload its values. */
export function onConnect(handler) {
  connectHandlers.push(handler);
  if (socket && socket.readyState === WebSocket.OPEN) handler();
}

/**
 * Runs task() every intervalMs while connected, never two at once: a slow
 * answer delays the next poll instead of piling calls up.
 */
export function poll(task, intervalMs) {
  let busy = false;
  setInterval(async () => {
    if (busy || !socket || socket.readyState !== WebSocket.OPEN) return;
    busy = true;
    try {
      await task();
    } catch {
      // a failed poll is retried at the next tick; the banner tells of a lost connection
    } finally {
      busy = false;
    }
  }, intervalMs);
}

showBanner("Connecting to Korvane…");
connect();
