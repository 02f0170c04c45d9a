// Placeholder of the main window's application: proves the shell and js/core work.
import { appVersion, core } from "./js/core.js";

const version = await appVersion();
document.getElementById("status").textContent = `Version ${version ?? "?"}`;
core.showWindow().catch((error) => console.error(error));
