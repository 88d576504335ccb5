// The message page: one e-mail through Korvane's mail sender, optionally
// with a recording attached, and the sender's answer shown as it came.
import { call, onConnect } from "./bridge.js";
import { audioFileNames, groupRecordings } from "./audio-files.js";

// the kinds of file the mail sender knows how to attach
const ATTACHABLE = ["wav", "mp3", "amr"];

const form = document.getElementById("message-form");
const attach = document.getElementById("attach");
const send = document.getElementById("send");
const sending = document.getElementById("sending");
const result = document.getElementById("result");

async function loadAttachments() {
  const chosen = attach.value;
  const names = groupRecordings(await audioFileNames())
    .flatMap((recording) => Object.entries(recording.files))
    .filter(([extension]) => ATTACHABLE.includes(extension))
    .map(([, name]) => name);
  const none = document.createElement("option");
  none.value = "";
  none.textContent = "No attachment";
  attach.replaceChildren(none, ...names.map((name) => {
    const option = document.createElement("option");
    option.value = name;
    option.textContent = name;
    return option;
  }));
  attach.value = names.includes(chosen) ? chosen : "";
}

function showResult(ok, text) {
  result.hidden = false;
  result.className = `result ${ok ? "ok" : "failed"}`;
  const heading = document.createElement("strong");
  heading.textContent = ok ? "Sent" : "Not sent";
  result.replaceChildren(heading, document.createElement("br"), document.createTextNode(text));
}

form.addEventListener("submit", async (event) => {
  event.preventDefault();
  const to = form.elements.to.value.trim();
  if (!to) {
    form.elements.to.focus();
    showResult(false, "Enter at least one address.");
    return;
  }
  send.disabled = true;
  sending.textContent = "Sending… (the mail server may take a while)";
  result.hidden = true;
  try {
    const [code, text] = await call("mail", to, form.elements.subject.value, form.elements.body.value, attach.value);
    showResult(Number(code) === 1, String(text));
  } catch (error) {
    showResult(false, error.message);
  } finally {
    send.disabled = false;
    sending.textContent = "";
  }
});

onConnect(() => loadAttachments().catch(() => {}));
