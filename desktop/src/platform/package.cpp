#include "platform/package.hpp"

namespace brelvano {
namespace {

class PlainInstallation final : public PackagedApp {
 public:
  bool is_packaged() override { return false; }
  std::expected<bool, std::string> launched_by_startup_task() override { return false; }
};

}  // namespace

std::shared_ptr<PackagedApp> system_package() { return std::make_shared<PlainInstallation>(); }

}  // namespace brelvano
