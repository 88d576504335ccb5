// The log page: polls the whole current log and appends only what is new,
// following the end unless the operator scrolled up to read.
import { call, poll } from "./bridge.js";

const POLL_MS = 1000;
const NEAR_END_PX = 40;

const view = document.getElementById("log");
const toEnd = document.getElementById("to-end");
const followState = document.getElementById("follow-state");
let shown = ""; // the log text on screen

const atEnd = () => view.scrollHeight - view.scrollTop - view.clientHeight < NEAR_END_PX;

function showFollowing(following) {
  toEnd.hidden = following;
  followState.textContent = following ? "Following new lines" : "Paused while you read – new lines still arrive";
}

async function refresh() {
  const text = String(await call("send_log_data"));
  const following = atEnd();
  if (text.length >= shown.length && text.startsWith(shown)) {
    if (text.length === shown.length) return;
    view.append(document.createTextNode(text.slice(shown.length)));
  } else {
    // a new log file (a new day) or a rewritten one: start over
    view.textContent = text;
  }
  shown = text;
  if (following) view.scrollTop = view.scrollHeight;
}

view.addEventListener("scroll", () => showFollowing(atEnd()));
toEnd.addEventListener("click", () => {
  view.scrollTop = view.scrollHeight;
  showFollowing(true);
});

refresh().catch(() => {});
poll(refresh, POLL_MS);
