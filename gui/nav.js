// The navigation shared by every page: the one list of Korvane's pages.
const PAGES = [
  ["index.html", "Status"],
  ["showLog.html", "Log"],
  ["listAudio.html", "Recordings"],
  ["unknownPages.html", "Heard, not known"],
  ["FFTtest.html", "Spectrum"],
  ["adminMessage.html", "Message"],
  ["editTones.html", "Tone sets"],
  ["editConfig.html", "Settings"],
];

const here = location.pathname.split("/").pop() || "index.html";
const nav = document.getElementById("site-nav");
for (const [file, label] of PAGES) {
  const link = document.createElement("a");
  link.href = file;
  link.textContent = label;
  if (file === here) link.setAttribute("aria-current", "page");
  nav.append(link);
}
