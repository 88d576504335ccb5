// The recordings in Korvane's ./audio folder, grouped by page: one page's
// WAV, MP3 and AMR files share a name "{description}_{YYYY_MM_DD_HH_MM_SS}".
import { call } from "./bridge.js";

const STAMPED = /^(.*?)_?(\d{4})_(\d{2})_(\d{2})_(\d{2})_(\d{2})_(\d{2})$/;

/** The file names in ./audio (Korvane sends them as JSON text). */
export async function audioFileNames() {
  const names = JSON.parse(await call("send_audio_files"));
  return Array.isArray(names) ? names.map(String) : [];
}

function splitName(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [name.slice(0, dot), name.slice(dot + 1).toLowerCase()] : [name, ""];
}

/**
 * Recordings newest first: {stem, description, time (Date or null), files:
 * {extension: name}}. Names without a time stamp follow, by name.
 */
export function groupRecordings(names) {
  const byStem = new Map();
  for (const name of names) {
    const [stem, extension] = splitName(name);
    if (!byStem.has(stem)) {
      const match = STAMPED.exec(stem);
      byStem.set(stem, {
        stem,
        description: match ? match[1].replaceAll("_", " ") || stem : stem,
        sortKey: match ? match.slice(2).join("") : "",
        time: match ? new Date(+match[2], match[3] - 1, +match[4], +match[5], +match[6], +match[7]) : null,
        files: {},
      });
    }
    byStem.get(stem).files[extension] = name;
  }
  return [...byStem.values()].sort((a, b) => {
    if (a.sortKey !== b.sortKey) return a.sortKey > b.sortKey ? -1 : 1; // stamped first, newest first
    return a.stem.localeCompare(b.stem);
  });
}

/** The address of a recording; the name travels as one path segment. */
export const audioUrl = (name) => `/audio/${encodeURIComponent(name)}`;
