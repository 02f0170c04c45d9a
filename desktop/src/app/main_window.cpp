/*
 * Creates, shows and watches the main window, and records its use in Core. The window is built
 * hidden from main_window_spec. Each creation takes a new generation number and starts
 * first_frame_watch, which shows the window if it is still hidden after SHOW_UNPAINTED_AFTER. The
 * watch warns if that generation has not painted by FIRST_FRAME_WARNING_AFTER. Work for the UI
 * thread goes through run_on_main_thread, which holds the shell only weakly.
 */
#include "app/main_window.hpp"

#include "app/context.hpp"
#include "app/core.hpp"
#include "support/log.hpp"

namespace brelvano {

WindowSpec main_window_spec() {
  return WindowSpec{
      .label = std::string(MAIN_WINDOW),
      .page = "index.html",
      .title = std::string(PRODUCT_NAME),
      .width = 460,
      .height = 680,
      .min_width = 400,
      .min_height = 560,
      .visible = false,
      .background = 0xfbf9f6ff,
  };
}

void open_main_window(AppHandle& app) {
  // Opening counts as use even when a window already exists.
  if (auto core = app.core()) core->last_window_use.store(core->clock->now_ms());
  // An existing window is restored and shown instead of a second one being made.
  if (app.window_exists(MAIN_WINDOW)) {
    app.unminimize(MAIN_WINDOW);
    show_main_window(app);
    return;
  }
  // fetch_add returns the old value, so the first creation gets 1. A later creation makes an older
  // watch's warning check fail, since that check compares with the current number.
  std::uint64_t generation = main_window_generation.fetch_add(1) + 1;
  auto created = app.create_window(main_window_spec());
  if (!created) {
    log::to("window").error("window could not be opened: {}", created.error());
    return;
  }
  app.runtime()->spawn("first_frame_watch", first_frame_watch(app.weak_from_this(), generation));
}

void show_main_window(AppHandle& app) {
  if (!app.window_exists(MAIN_WINDOW)) return;
  app.show_window(MAIN_WINDOW);
}

void show_unpainted_window(AppHandle& app) {
  // Returns unless the window is known to be hidden, so a visible window is left alone.
  if (app.is_visible(MAIN_WINDOW) != false) return;
  log::to("window").info("the page is slow to paint, window shown before it");
  show_main_window(app);
}

Task<> first_frame_watch(std::weak_ptr<AppHandle> weak, std::uint64_t generation) {
  // Weak, and every step on the UI thread: a shell whose last holder were this watch
  // would end on a worker thread, where its web views must never be released.
  std::shared_ptr<const Clock> clock;
  if (auto app = weak.lock()) clock = app->clock();
  if (!clock) co_return;
  // The second wait is the difference, 15000 − 1500 = 13500 ms, so the warning check comes 15 s
  // after the watch began.
  co_await sleep(*clock, SHOW_UNPAINTED_AFTER);
  if (auto app = weak.lock()) run_on_main_thread(app, [](AppHandle& a) { show_unpainted_window(a); });
  co_await sleep(*clock, FIRST_FRAME_WARNING_AFTER - SHOW_UNPAINTED_AFTER);
  if (auto app = weak.lock()) run_on_main_thread(app, [generation](AppHandle& a) {
    // Warns only when no newer window was created, the window still exists and its page has not
    // reported a frame for this generation.
    if (main_window_generation.load() == generation && a.window_exists(MAIN_WINDOW) &&
        painted_generation.load() != generation)
      log::to("window").warn("the page did not report its first frame");
  });
}

void note_window_activity(AppHandle& app, std::string_view label, WindowEvent event) {
  if (label == DOCK_WINDOW) return;
  switch (event) {
    case WindowEvent::resized:
    case WindowEvent::moved:
    case WindowEvent::focused:
    case WindowEvent::unfocused:
    case WindowEvent::drag_enter:
    case WindowEvent::drag_over:
    case WindowEvent::drag_drop:
    case WindowEvent::drag_leave:
      break;
    // Closing and destroying do not count as use.
    case WindowEvent::close_requested:
    case WindowEvent::destroyed:
      return;
  }
  if (auto core = app.core()) core->last_window_use.store(core->clock->now_ms());
}

void run_on_main_thread(const std::shared_ptr<AppHandle>& app, std::function<void(AppHandle&)> action) {
  // Weak: a closure queued in the shell must not keep the shell alive.
  auto posted = app->run_on_main_thread([weak = std::weak_ptr<AppHandle>(app), action = std::move(action)] {
    // If the shell is gone by the time the closure runs, the action is dropped without a log.
    if (auto strong = weak.lock()) action(*strong);
  });
  if (!posted) log::to("window").error("window: {}", posted.error());
}

}  // namespace brelvano
