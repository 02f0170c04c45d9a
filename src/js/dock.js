// Placeholder of the dock page: proves the shell and js/core work in the dock window.
import { appVersion } from "./core.js";

const version = await appVersion();
document.getElementById("status").textContent = `An Brelvano ${version ?? ""}`.trim();
