// The executable's entry. The window shell is not wired in yet: the program builds
// its state, logs its start and keeps running until it is stopped.
#include <csignal>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "app/core.hpp"
#include "pipeline/extract_text.hpp"
#include "platform/known_folders.hpp"
#include "support/log.hpp"

namespace {

class NoSecretStore final : public brelvano::CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view) override {
    return std::unexpected(std::string("no secret store"));
  }
  std::expected<void, std::string> write(std::string_view, std::string_view, std::string_view) override {
    return std::unexpected(std::string("no secret store"));
  }
  std::expected<void, std::string> remove(std::string_view, std::string_view) override {
    return std::unexpected(std::string("no secret store"));
  }
};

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

int main(int argc, char** argv) {
  using namespace brelvano;
  if (argc > 1 && std::string_view(argv[1]) == "--extract-text") {
    std::vector<std::string_view> arguments(argv + 2, argv + argc);
    return extract_text_main(arguments);
  }
  log::write_to_file({app_log_folder()});
  auto runtime = std::make_shared<Runtime>();
  auto core = create_core({std::make_shared<HeadlessApp>(), runtime, std::make_shared<NoSecretStore>()},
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
