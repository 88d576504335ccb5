// Asks before the operator leaves a page whose changes are not saved yet:
// the browser's own question on closing or reloading the tab, and a plainer
// one of ours on the page links.

/** isDirty() tells whether there is something to lose; question is asked on the links. */
export function guardUnsaved(isDirty, question) {
  let leaving = false; // the operator already said yes on a link
  window.addEventListener("beforeunload", (event) => {
    if (leaving || !isDirty()) return;
    event.preventDefault();
    event.returnValue = ""; // older engines ask only when this is set
  });
  // The links are made by nav.js, possibly after this runs, so listen on the document.
  document.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("#site-nav a[href]") : null;
    if (!link || !isDirty()) return;
    if (confirm(question)) leaving = true;
    else event.preventDefault();
  });
}
