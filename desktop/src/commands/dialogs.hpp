// The native file and folder dialogs as the commands use them: shown on the UI
// thread, owned by the main window when it exists, awaited without blocking a worker.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"

namespace brelvano {

// The user's choice, or none when the dialog was cancelled, could not be shown or
// ended without an answer.
Task<DialogAnswer> ask_dialog(std::shared_ptr<AppHandle> app, FileDialog dialog);

// The local path of a chosen entry; none for anything that is no file on this
// computer (a portal may hand back other URIs).
std::optional<std::filesystem::path> local_path(std::string_view uri);

}  // namespace brelvano
