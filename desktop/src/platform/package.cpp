/*
 * Stands for an installation that is not a package: is_packaged and launched_by_startup_task
 * answer false, and both startup task calls fail with the same text.
 */
#include "platform/package.hpp"

namespace brelvano {
namespace {

class PlainInstallation final : public PackagedApp {
 public:
  bool is_packaged() override { return false; }
  std::expected<bool, std::string> launched_by_startup_task() override { return false; }
  std::expected<StartupState, std::string> startup_task_state() override { return not_packaged(); }
  std::expected<StartupState, std::string> switch_startup_task(bool) override { return not_packaged(); }

 private:
  static std::unexpected<std::string> not_packaged() { return std::unexpected(std::string("not a packaged app")); }
};

}  // namespace

// Each call makes a new instance; it holds no state.
std::shared_ptr<PackagedApp> system_package() { return std::make_shared<PlainInstallation>(); }

}  // namespace brelvano
