// The labelled fields of the settings page and the tone editor (a control,
// an optional hint, and below it the message of the field's check, tied to
// the control for screen readers) and the box that tells how a load or save
// went. Values go in and out as text, the way Korvane stores them;
// everything shown is set as text, never as markup.
import { wholeNumber } from "./field-rules.js";

/**
 * spec: {id, label, type: "text" | "number" | "email" | "password" | "select"
 * | "check" | "lines", choices: [value] or [[value, label]], unit, hint,
 * placeholder}. Returns {wrapper, control, get(), set(text), showProblem(message)}.
 */
export function makeField(spec) {
  const { id, label, type = "text", unit = "", hint = "", placeholder = "" } = spec;
  const wrapper = document.createElement("div");
  wrapper.className = "field";
  const problem = document.createElement("p");
  problem.className = "field-problem";
  problem.id = `${id}-problem`;
  problem.hidden = true;

  const built = type === "check" ? checkbox(id, label) : labelled(id, label, unit, type, spec.choices ?? [], placeholder);
  wrapper.append(...built.nodes);
  if (hint) {
    const note = document.createElement("p");
    note.className = "hint muted";
    note.id = `${id}-hint`;
    note.textContent = hint;
    wrapper.append(note);
  }
  wrapper.append(problem);
  const control = built.control;
  control.setAttribute("aria-describedby", [hint ? `${id}-hint` : "", problem.id].filter(Boolean).join(" "));

  return {
    wrapper,
    control,
    get: built.get,
    set: built.set,
    showProblem(message) {
      problem.textContent = message;
      problem.hidden = message === "";
      control.setAttribute("aria-invalid", message === "" ? "false" : "true");
    },
  };
}

function labelled(id, text, unit, type, choices, placeholder) {
  const label = document.createElement("label");
  label.htmlFor = id;
  label.textContent = unit ? `${text} (${unit})` : text;
  if (type === "select") return selectField(id, label, choices);
  if (type === "password") return passwordField(id, label);
  const control = document.createElement(type === "lines" ? "textarea" : "input");
  control.id = id;
  if (type !== "lines") {
    control.type = "text";
    if (type === "number") control.inputMode = "decimal";
    if (type === "email") control.inputMode = "email";
  }
  control.autocomplete = "off";
  control.spellcheck = false;
  if (placeholder) control.placeholder = placeholder;
  return { nodes: [label, control], control, get: () => control.value, set: (value) => { control.value = value; } };
}

function option(value, text) {
  const element = document.createElement("option");
  element.value = value;
  element.textContent = text;
  return element;
}

// A stored value that is not among the choices is kept as a choice of its
// own, so that loading and saving never changes it behind the operator's back.
function selectField(id, label, choices) {
  const control = document.createElement("select");
  control.id = id;
  const pairs = choices.map((choice) => (Array.isArray(choice) ? choice : [choice, choice]));
  control.append(...pairs.map(([value, text]) => option(value, text)));
  const set = (value) => {
    for (const extra of control.querySelectorAll("option.extra")) extra.remove();
    if (!pairs.some(([known]) => known === value)) {
      const extra = option(value, value === "" ? "(empty)" : value);
      extra.className = "extra";
      control.append(extra);
    }
    control.value = value;
  };
  return { nodes: [label, control], control, get: () => control.value, set };
}

function passwordField(id, label) {
  const control = document.createElement("input");
  control.id = id;
  control.type = "password";
  control.autocomplete = "new-password"; // never offer the browser's saved passwords
  control.spellcheck = false;
  const toggle = document.createElement("button");
  toggle.type = "button";
  toggle.className = "secondary";
  toggle.textContent = "Show";
  toggle.setAttribute("aria-controls", id);
  toggle.setAttribute("aria-pressed", "false");
  toggle.addEventListener("click", () => {
    const showing = control.type === "password";
    control.type = showing ? "text" : "password";
    toggle.textContent = showing ? "Hide" : "Show";
    toggle.setAttribute("aria-pressed", String(showing));
  });
  const row = document.createElement("div");
  row.className = "row";
  control.classList.add("grow");
  row.append(control, toggle);
  return { nodes: [label, row], control, get: () => control.value, set: (value) => { control.value = value; } };
}

// A 0/1 setting. Korvane treats any whole number but 0 as on.
function checkbox(id, text) {
  const label = document.createElement("label");
  label.className = "check";
  const control = document.createElement("input");
  control.type = "checkbox";
  control.id = id;
  label.append(control, document.createTextNode(text));
  return {
    nodes: [label],
    control,
    get: () => (control.checked ? "1" : "0"),
    set: (value) => { control.checked = (wholeNumber(value) ?? 0) !== 0; },
  };
}

/**
 * The outcome of a load or save in the page's #result box: a heading and its
 * lines, as text. state: true (done), false (failed) or "warning" (done, with
 * something the operator must know).
 */
export function showResult(state, heading, lines = []) {
  const result = document.getElementById("result");
  result.hidden = false;
  result.className = `result ${state === "warning" ? "warning" : state ? "ok" : "failed"}`;
  const strong = document.createElement("strong");
  strong.textContent = heading;
  result.replaceChildren(strong);
  for (const line of lines) result.append(document.createElement("br"), document.createTextNode(line));
}
