// The main window: created on demand and hidden until its page reports that it is
// ready to draw (or a short wait has passed), destroyed when the user closes it. Also
// the time of its last use and the step that runs window work on the UI thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"

namespace brelvano {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view DOCK_WINDOW = "dock";

// Program durations of the first-frame watch (run on the shell's clock).
inline constexpr auto SHOW_UNPAINTED_AFTER = std::chrono::milliseconds(1500);
inline constexpr auto FIRST_FRAME_WARNING_AFTER = std::chrono::milliseconds(15000);

// Attempts to create the main window so far, and the attempt that was current when a
// page last reported its first frame (show_window). Process-wide; tests reset them.
inline std::atomic<std::uint64_t> main_window_generation{0};
inline std::atomic<std::uint64_t> painted_generation{0};

WindowSpec main_window_spec();

// Shows the main window, creating it when needed. Runs on the UI thread.
void open_main_window(AppHandle& app);
void show_main_window(AppHandle& app);
void show_unpainted_window(AppHandle& app);
Task<> first_frame_watch(std::weak_ptr<AppHandle> app, std::uint64_t generation);

// The window-event hook: moves, resizes, focus changes and drags of any window but
// the dock count as use of the main window.
void note_window_activity(AppHandle& app, std::string_view label, WindowEvent event);

// Posts a window action to the UI thread; a failed post is logged and the action dropped.
void run_on_main_thread(const std::shared_ptr<AppHandle>& app, std::function<void(AppHandle&)> action);

}  // namespace brelvano
