// The main window.
#pragma once

#include <functional>
#include <memory>

namespace brelvano {

class AppHandle;

// Shows the main window, creating it when needed. Runs on the UI thread.
void open_main_window(AppHandle& app);

// Posts a window action to the UI thread; a failed post is logged and the action dropped.
void run_on_main_thread(const std::shared_ptr<AppHandle>& app, std::function<void(AppHandle&)> action);

}  // namespace brelvano
