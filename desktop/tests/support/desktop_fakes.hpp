// Fakes of the desktop's facilities: the tray icon as a recorded menu, a clipboard
// that keeps its text, and the setup around them in a temporary home.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "platform/clipboard.hpp"
#include "platform/tray_icon.hpp"
#include "support/test_support.hpp"

namespace brelvano::testing {

// The menu as the model built it; every change is logged ("insert 2 copy:AB",
// "remove copy:AB", "text status Verbunden", "look paused", ...).
class FakeTrayIcon final : public TrayIcon {
 public:
  struct Shown {
    TrayItem item;
    TrayEntry entry;
  };

  std::expected<TrayItem, std::string> insert(std::size_t position, const TrayEntry& entry) override;
  std::expected<void, std::string> remove(TrayItem item) override;
  std::expected<void, std::string> set_text(TrayItem item, std::string_view text) override;
  std::expected<void, std::string> set_enabled(TrayItem item, bool enabled) override;
  std::expected<void, std::string> set_look(TrayLook look) override;
  std::expected<void, std::string> set_tooltip(std::string_view text) override;

  // "id" per entry, "-" for a separator, top to bottom.
  std::vector<std::string> ids() const;
  std::optional<TrayEntry> entry(std::string_view id) const;
  std::vector<std::string> log() const;
  void clear_log();

  TrayLook look = TrayLook::normal;
  std::string tooltip;
  TrayCallbacks callbacks;
  std::optional<std::string> fail_inserts;  // every insert fails with this text

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> menu_;
  std::vector<std::string> log_;
  TrayItem next_ = 1;
};

class FakeClipboard final : public Clipboard {
 public:
  std::expected<void, std::string> set_text(std::string_view text) override;
  std::optional<std::string> text;
  std::optional<std::string> failure;
};

// Setup's services on these fakes, with a fresh in-memory keyring and the given tasks.
SetupServices fake_setup_services(std::shared_ptr<FakeTrayIcon> tray, std::shared_ptr<FakeClipboard> clipboard,
                                  std::shared_ptr<FakePackage> package, std::shared_ptr<FakeNotifier> notifier,
                                  std::vector<StartupTask> tasks);

// A temporary home (XDG data and config folders) with the shell fake and a runtime,
// ready for setup_app.
struct DesktopFixture {
  explicit DesktopFixture(double clock_scale = 1.0);
  ~DesktopFixture();

  // Fakes everywhere; the tasks are the given ones (none by default).
  SetupServices fake_services(std::vector<StartupTask> tasks = {});
  std::expected<void, std::string> setup(LaunchArgs launch, const SetupServices& services);
  std::shared_ptr<Core> core() const { return app->core(); }

  TempDir home;
  ScopedEnv data_home;
  ScopedEnv config_home;
  ScopedEnv no_service;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 4);
  std::shared_ptr<Clock> clock;
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeTrayIcon> tray = std::make_shared<FakeTrayIcon>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakePackage> package = std::make_shared<FakePackage>();
  std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
};

}  // namespace brelvano::testing
