// The recordings page: the files of ./audio by page, newest first, played
// from /audio/{name}. Browsers cannot play AMR, so AMR files are downloads.
import { onConnect } from "./bridge.js";
import { audioFileNames, audioUrl, groupRecordings } from "./audio-files.js";

const PLAYABLE = ["wav", "mp3", "ogg", "m4a"];
const player = document.getElementById("player");
const list = document.getElementById("recordings");
const message = document.getElementById("list-message");
const nowPlaying = document.getElementById("now-playing");

function play(name, row) {
  for (const other of list.querySelectorAll(".playing")) other.classList.remove("playing");
  row.classList.add("playing");
  nowPlaying.textContent = name;
  nowPlaying.classList.remove("muted");
  player.src = audioUrl(name);
  player.play().catch(() => {}); // a browser may want a second tap; the controls are there
}

function recordingRow(recording) {
  const row = document.createElement("li");
  const name = document.createElement("div");
  name.className = "name";
  const title = document.createElement("strong");
  title.textContent = recording.description;
  name.append(title);
  if (recording.time) {
    const when = document.createElement("div");
    when.className = "muted";
    when.textContent = recording.time.toLocaleString();
    name.append(when);
  }
  row.append(name);
  for (const [extension, file] of Object.entries(recording.files).sort()) {
    if (PLAYABLE.includes(extension)) {
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = `Play ${extension.toUpperCase()}`;
      button.title = file;
      button.addEventListener("click", () => play(file, row));
      row.append(button);
    } else {
      const link = document.createElement("a");
      link.className = "button secondary";
      link.href = audioUrl(file);
      link.download = file;
      link.textContent = extension ? extension.toUpperCase() : "File";
      link.title = `Download ${file}`;
      row.append(link);
    }
  }
  return row;
}

async function load() {
  message.textContent = "Loading…";
  try {
    const recordings = groupRecordings(await audioFileNames());
    list.replaceChildren(...recordings.map(recordingRow));
    message.textContent = recordings.length ? "" : "No recordings yet.";
  } catch (error) {
    message.textContent = `Could not list the recordings: ${error.message}`;
  }
}

document.getElementById("reload").addEventListener("click", load);
onConnect(load);
