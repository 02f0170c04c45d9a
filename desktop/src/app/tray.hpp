// The tray icon and its menu.
#pragma once

namespace brelvano {

struct Core;

// The live tray objects, owned by the UI thread.
struct TrayHandles {};

// Rebuilds the tray from the newest waiting model. Runs on the UI thread.
void refresh_tray(Core& core);

}  // namespace brelvano
