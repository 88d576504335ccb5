// The status page: level, frequency, squelch, devices, instance and the
// status lines Korvane sends.
import { call, onConnect, onStatusLine, poll } from "./bridge.js";

const FULL_SCALE = 32767;
const KEEP_STATUS_LINES = 200;
const SLIDER_STEPS = 1000;

// Levels span four decades, so the meter and the slider are logarithmic:
// a squelch of 300 would be a sliver on a linear bar.
const position = (level) => Math.log10(1 + Math.max(0, level)) / Math.log10(1 + FULL_SCALE);
const levelAt = (fraction) => Math.round(Math.pow(1 + FULL_SCALE, fraction) - 1);

const element = (id) => document.getElementById(id);
const meter = element("meter");
const slider = element("squelch-slider");
const number = element("squelch-number");
let threshold = null;

function showThreshold(value) {
  threshold = value;
  slider.value = String(Math.round(position(value) * SLIDER_STEPS));
  number.value = String(value);
  meter.querySelector(".squelch").style.left = `${position(value) * 100}%`;
}

async function saveThreshold(value) {
  if (!Number.isFinite(value) || value < 0) return;
  showThreshold(value);
  element("squelch-saved").textContent = "Saving…";
  try {
    await call("update_squelch_slider_level", value);
    element("squelch-saved").textContent = `Saved ${value}`;
  } catch (error) {
    element("squelch-saved").textContent = `Not saved: ${error.message}`;
  }
}

// While the finger moves only the number follows; Korvane saves on release.
slider.addEventListener("input", () => {
  number.value = String(levelAt(Number(slider.value) / SLIDER_STEPS));
});
slider.addEventListener("change", () => saveThreshold(levelAt(Number(slider.value) / SLIDER_STEPS)));
number.addEventListener("change", () => saveThreshold(Math.round(Number(number.value))));

function fillDevices(select, names, selected) {
  select.replaceChildren();
  const all = names.includes(selected) || !selected ? names : [selected, ...names];
  for (const name of all) {
    const option = document.createElement("option");
    option.value = name;
    option.textContent = name;
    option.selected = name === selected;
    select.append(option);
  }
  select.disabled = all.length === 0;
}

async function loadAudioSettings() {
  const [thresholdText, inputs, outputs, input, output] = await call("pass_squelch_slider_level");
  showThreshold(Number(thresholdText));
  slider.disabled = number.disabled = false;
  fillDevices(element("input-device"), inputs.map(String), String(input));
  fillDevices(element("output-device"), outputs.map(String), String(output));
}

function onDeviceChange(select, fn, what) {
  select.addEventListener("change", async () => {
    const message = element("device-message");
    message.textContent = `Switching ${what} device…`;
    try {
      await call(fn, select.value);
      message.textContent = `${what[0].toUpperCase()}${what.slice(1)} device: ${select.value}`;
    } catch (error) {
      message.textContent = `Could not switch the ${what} device: ${error.message}`;
    }
    await loadAudioSettings().catch(() => {});
  });
}
onDeviceChange(element("input-device"), "update_audio_input_device", "input");
onDeviceChange(element("output-device"), "update_audio_output_device", "output");

async function loadVersion() {
  const [version, instance, apiKeySet, build] = await call("send_version");
  element("version").textContent = `${version} ${build}`;
  element("instance").textContent = String(instance).trim();
  element("api-key").textContent = apiKeySet ? "set" : "not set";
}

async function updateLevel() {
  const [levelText, hz] = await Promise.all([call("pass_max_audio_level"), call("pass_freq")]);
  const level = Number(levelText) || 0;
  element("level").textContent = String(level);
  meter.querySelector(".fill").style.width = `${position(level) * 100}%`;
  meter.setAttribute("aria-valuenow", String(level));
  meter.classList.toggle("over", threshold !== null && level > threshold);
  element("frequency").textContent = Number(hz) > 0 ? `${Number(hz).toFixed(1)} Hz` : "–";
}

onStatusLine((text) => {
  const list = element("status-lines");
  const item = document.createElement("li");
  item.textContent = text.replace(/\n$/, "");
  if (/ page received at /.test(text)) item.classList.add("page");
  list.prepend(item);
  while (list.children.length > KEEP_STATUS_LINES) list.lastElementChild.remove();
  element("no-status").hidden = true;
});

element("stop").addEventListener("click", async () => {
  if (!confirm("Stop Korvane? Pages will not be monitored until it is started again.")) return;
  await call("exit").catch(() => {}); // the connection ends with the program
});

onConnect(() => {
  loadVersion().catch(() => {});
  loadAudioSettings().catch(() => {});
});
poll(updateLevel, 200);
