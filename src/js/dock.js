// Placeholder of the dock page until its real page comes: the whole window is one
// button that opens the dock's list and shows what the core's view says.
// Nothing runs on import outside a page.
import { core, listen } from "./core.js";

function show(button, view) {
  button.textContent = view?.open ? `Auftrag ${view.auftrag}: ${view.documents.length} Dokumente` : "An Brelvano";
}

if (globalThis.document) {
  const button = document.getElementById("dock");
  button.addEventListener("click", () => core.dockOpen());
  await listen("dock", (view) => show(button, view));
  show(button, await core.dockView());
}
