// The executable's entry. The window shell is not wired in yet: the program builds
// its state, logs its start and keeps running until it is stopped.
#include <csignal>

#include "app/context.hpp"
#include "app/core.hpp"
#include "platform/known_folders.hpp"
#include "platform/secret_service.hpp"
#include "support/log.hpp"

namespace {

class HeadlessApp final : public brelvano::AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void emit_to(std::string_view, std::string_view, std::string) override {}
  std::expected<void, std::string> run_on_main_thread(std::function<void()> closure) override {
    closure();
    return {};
  }
};

}  // namespace

int main() {
  using namespace brelvano;
  log::write_to_file({app_log_folder()});
  auto runtime = std::make_shared<Runtime>();
  auto core = create_core({std::make_shared<HeadlessApp>(), runtime, std::make_shared<SecretServiceStore>()},
                          app_data_folder());
  log::to("").info("{} {} started", PRODUCT_NAME, APP_VERSION);
  publish_state(*core);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
