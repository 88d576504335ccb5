// The status page's list of the last pages Korvane received, newest first,
// with what became of each. Korvane keeps them since it started, so a page
// opened later still sees them. Refreshed at every connection and status
// line, and once a second besides: a page may fail or wait in the outbox
// without a status line.
import { call, onConnect, onStatusLine, poll } from "./bridge.js";

const REFRESH_MS = 1000;

// Texts go in as text only: a description is never read as markup.
function row({ time, description, state }) {
  const item = document.createElement("li");
  item.dataset.state = String(state);
  item.append(
    cell("what", description, String(description)),
    cell("state", state),
    cell("when", time),
  );
  return item;
}

function cell(kind, text, title) {
  const span = document.createElement("span");
  span.className = kind;
  span.textContent = String(text);
  if (title) span.title = title;
  return span;
}

const list = document.getElementById("recent-pages");
const none = document.getElementById("no-recent-pages");

async function refresh() {
  const pages = await call("pass_recent_pages");
  if (!Array.isArray(pages)) return;
  list.replaceChildren(...pages.map(row));
  none.hidden = pages.length > 0;
}

onConnect(() => refresh().catch(() => {}));
onStatusLine(() => refresh().catch(() => {}));
poll(refresh, REFRESH_MS);
