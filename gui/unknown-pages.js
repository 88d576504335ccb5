// The page of unknown pages: what Korvane heard that no tone set has, newest
// first, each with its clip to hear and "Add as tone set", which opens the
// tone editor with a new tone set holding the tones measured on the clip.
import { call, onConnect, poll } from "./bridge.js";

const REFRESH_MS = 3000;
const player = document.getElementById("player");
const list = document.getElementById("unknown-pages");
const message = document.getElementById("list-message");
const nowPlaying = document.getElementById("now-playing");
let shown = "";

/** The tone editor's address that adds a tone set of `toneSet` (tones.cfg keys) of the kind heard. */
export function addAddress(longTone, toneSet) {
  const query = new URLSearchParams({ add: longTone ? "long" : "two" });
  for (const [key, value] of Object.entries(toneSet)) query.set(key, String(value));
  return `editTones.html?${query}`;
}

function play(page, row) {
  for (const other of list.querySelectorAll(".playing")) other.classList.remove("playing");
  row.classList.add("playing");
  nowPlaying.textContent = page.text;
  nowPlaying.classList.remove("muted");
  player.src = page.clip;
  player.play().catch(() => {}); // a browser may want a second tap; the controls are there
}

function pageRow(page) {
  const row = document.createElement("li");
  row.dataset.id = String(page.id);
  const name = document.createElement("div");
  name.className = "name";
  const title = document.createElement("strong");
  title.textContent = page.long_tone
    ? `Long tone ${page.a_hz.toFixed(1)} Hz, ${page.a_seconds.toFixed(1)} s`
    : `A ${page.a_hz.toFixed(1)} Hz ${page.a_seconds.toFixed(1)} s, B ${page.b_hz.toFixed(1)} Hz ${page.b_seconds.toFixed(1)} s`;
  const when = document.createElement("div");
  when.className = "muted";
  when.textContent = page.time;
  name.append(title, when);
  row.append(name);
  if (page.clip) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = "Play";
    button.addEventListener("click", () => play(page, row));
    row.append(button);
  }
  if (Object.keys(page.tone_set).length > 0) {
    const add = document.createElement("a");
    add.className = "button";
    add.href = addAddress(page.long_tone, page.tone_set);
    add.textContent = "Add as tone set";
    row.append(add);
  } else {
    const waiting = document.createElement("span");
    waiting.className = "muted";
    waiting.textContent = page.clip ? "no page measured in the clip" : "clip being made…";
    row.append(waiting);
  }
  return row;
}

async function refresh() {
  const pages = await call("pass_unknown_pages");
  if (!Array.isArray(pages)) throw new Error("Korvane sent no list");
  // Rebuilt only when it changed, so that a playing row keeps its mark.
  const text = JSON.stringify(pages);
  if (text === shown) return;
  shown = text;
  list.replaceChildren(...pages.map(pageRow));
  message.textContent = pages.length === 0 ? "No unknown page heard since Korvane started." : "";
}

onConnect(() => refresh().catch((error) => { message.textContent = `Could not read the list: ${error.message}`; }));
poll(refresh, REFRESH_MS);
