// The spectrum page: the levels of the last analysed block drawn over
// frequency, with the peak marked, so an operator can check that a
// receiver's tones arrive where the tone sets expect them.
import { call, poll } from "./bridge.js";

const POLL_MS = 200;
const TOP_DB = 0;
const FLOOR_DB = -110;
const MARGIN = { left: 44, right: 12, top: 26, bottom: 28 }; // CSS px

const canvas = document.getElementById("spectrum");
const peakText = document.getElementById("peak");
const message = document.getElementById("spectrum-message");
const hold = document.getElementById("hold");
let held = null; // highest level per bin while "hold" is on
let last = null;

document.getElementById("clear").addEventListener("click", () => {
  held = null;
  draw();
});
hold.addEventListener("change", () => {
  held = null;
  draw();
});
window.addEventListener("resize", () => draw());

/** Index and interpolated frequency of the strongest bin (a parabola through it and its neighbours). */
export function findPeak({ hz_per_bin: step, first_hz: first, levels }) {
  let index = 0;
  for (let i = 1; i < levels.length; i++) if (levels[i] > levels[index]) index = i;
  let offset = 0;
  if (index > 0 && index < levels.length - 1) {
    const [a, b, c] = [levels[index - 1], levels[index], levels[index + 1]];
    const bend = a - 2 * b + c;
    if (bend < 0) offset = (0.5 * (a - c)) / bend;
  }
  return { index, hz: first + (index + offset) * step, db: levels[index] };
}

function tickStep(spanHz, widthPx) {
  for (const step of [100, 250, 500, 1000]) if ((widthPx / spanHz) * step >= 60) return step;
  return 1000;
}

function draw() {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  if (!last || last.levels.length < 2) return;

  const { hz_per_bin: step, first_hz: first, levels } = last;
  const lastHz = first + (levels.length - 1) * step;
  const plotW = width - MARGIN.left - MARGIN.right;
  const plotH = height - MARGIN.top - MARGIN.bottom;
  const x = (hz) => MARGIN.left + ((hz - first) / (lastHz - first)) * plotW;
  const y = (db) => MARGIN.top + ((TOP_DB - Math.min(TOP_DB, Math.max(FLOOR_DB, db))) / (TOP_DB - FLOOR_DB)) * plotH;

  g.font = "12px system-ui, sans-serif";
  g.lineWidth = 1;
  g.strokeStyle = "#2b3a46";
  g.fillStyle = "#9aa7b3";
  g.textAlign = "right";
  g.textBaseline = "middle";
  for (let db = TOP_DB; db >= FLOOR_DB; db -= 20) {
    g.beginPath();
    g.moveTo(MARGIN.left, y(db));
    g.lineTo(width - MARGIN.right, y(db));
    g.stroke();
    g.fillText(`${db}`, MARGIN.left - 6, y(db));
  }
  const ticks = tickStep(lastHz - first, plotW);
  g.textAlign = "center";
  g.textBaseline = "top";
  for (let hz = Math.ceil(first / ticks) * ticks; hz <= lastHz; hz += ticks) {
    g.beginPath();
    g.moveTo(x(hz), MARGIN.top);
    g.lineTo(x(hz), MARGIN.top + plotH);
    g.stroke();
    g.fillText(`${hz}`, x(hz), MARGIN.top + plotH + 6);
  }
  g.textAlign = "left";
  g.fillText("Hz", width - MARGIN.right - 14, MARGIN.top + plotH + 6);
  g.textBaseline = "top";
  g.fillText("dB", 4, 4);

  const trace = (values, colour) => {
    g.strokeStyle = colour;
    g.lineWidth = 1.5;
    g.beginPath();
    values.forEach((db, i) => (i ? g.lineTo : g.moveTo).call(g, x(first + i * step), y(db)));
    g.stroke();
  };
  if (held) trace(held, "#e08a00");
  trace(levels, "#4fc3f7");

  const peak = findPeak(last);
  g.strokeStyle = "#ff5252";
  g.setLineDash([4, 3]);
  g.beginPath();
  g.moveTo(x(peak.hz), MARGIN.top);
  g.lineTo(x(peak.hz), MARGIN.top + plotH);
  g.stroke();
  g.setLineDash([]);
  g.fillStyle = "#ffffff";
  const label = `${peak.hz.toFixed(1)} Hz`;
  g.textAlign = x(peak.hz) > width - 90 ? "right" : "left";
  g.fillText(label, x(peak.hz) + (g.textAlign === "left" ? 5 : -5), 6);
}

async function update() {
  const spectrum = await call("pass_spectrum");
  if (!spectrum || !Array.isArray(spectrum.levels) || spectrum.levels.length === 0) {
    message.textContent = "No audio analysed yet.";
    return;
  }
  last = { hz_per_bin: Number(spectrum.hz_per_bin), first_hz: Number(spectrum.first_hz), levels: spectrum.levels.map(Number) };
  if (hold.checked) {
    held = held && held.length === last.levels.length
      ? held.map((db, i) => Math.max(db, last.levels[i]))
      : [...last.levels];
  }
  const peak = findPeak(last);
  peakText.textContent = `${peak.hz.toFixed(1)} Hz`;
  message.textContent = `${peak.db.toFixed(1)} dB at the peak; ${last.hz_per_bin.toFixed(2)} Hz per bin.`;
  draw();
}

poll(update, POLL_MS);
