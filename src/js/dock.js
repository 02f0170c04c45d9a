// Placeholder of the dock page: proves the shell and js/core work in the dock window.
// Nothing runs on import outside a page.
import { appVersion } from "./core.js";

if (globalThis.document) {
  const version = await appVersion();
  document.getElementById("status").textContent = `An Brelvano ${version ?? ""}`.trim();
}
