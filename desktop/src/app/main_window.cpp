#include "app/main_window.hpp"

#include "shell/app_handle.hpp"
#include "support/log.hpp"

namespace brelvano {

void open_main_window(AppHandle&) {}

void run_on_main_thread(const std::shared_ptr<AppHandle>& app, std::function<void(AppHandle&)> action) {
  auto posted = app->run_on_main_thread([app, action = std::move(action)] { action(*app); });
  if (!posted) log::to("window").error("window: {}", posted.error());
}

}  // namespace brelvano
