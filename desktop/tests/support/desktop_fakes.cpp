/*
 * Implements the tray, clipboard and setup fakes used by desktop tests. The tray fake keeps its
 * menu as an ordered list of entries paired with item numbers. It logs inserts, removals, text and
 * look changes as short strings, all under one mutex, so the app's threads and the test can use it
 * together. DesktopFixture redirects the XDG folders and the service address into a temporary home
 * and wires a runtime and a scaled clock into the fake app. On destruction it waits for
 * outstanding holders of the core before stopping the runtime. fake_setup_services bundles the
 * fakes into SetupServices for setup_app.
 */
#include "desktop_fakes.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

namespace brelvano::testing {

namespace {

// Separators show as "-" in ids and in the log, whatever their id.
std::string name_of(const TrayEntry& entry) { return entry.separator ? "-" : entry.id; }

}  // namespace

std::expected<TrayItem, std::string> FakeTrayIcon::insert(std::size_t position, const TrayEntry& entry) {
  std::lock_guard lock(mutex_);
  // A set fail_inserts takes precedence over the position check and adds no item or log line.
  if (fail_inserts) return std::unexpected(*fail_inserts);
  // Positions run from 0 to size, with size appending; with three entries, 3 appends and 4 fails.
  if (position > menu_.size()) return std::unexpected(fmt::format("no position {}", position));
  // Item numbers start at 1 and only grow, so a removed item's number is never handed out again.
  TrayItem item = next_++;
  menu_.insert(menu_.begin() + static_cast<std::ptrdiff_t>(position), Shown{item, entry});
  log_.push_back(fmt::format("insert {} {}", position, name_of(entry)));
  return item;
}

std::expected<void, std::string> FakeTrayIcon::remove(TrayItem item) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(menu_.begin(), menu_.end(), [item](const Shown& s) { return s.item == item; });
  if (found == menu_.end()) return std::unexpected(fmt::format("no item {}", item));
  // Logged before erase, while found still points at the entry.
  log_.push_back(fmt::format("remove {}", name_of(found->entry)));
  menu_.erase(found);
  return {};
}

std::expected<void, std::string> FakeTrayIcon::set_text(TrayItem item, std::string_view text) {
  std::lock_guard lock(mutex_);
  for (auto& shown : menu_)
    if (shown.item == item) {
      shown.entry.text = std::string(text);
      log_.push_back(fmt::format("text {} {}", shown.entry.id, text));
      return {};
    }
  return std::unexpected(fmt::format("no item {}", item));
}

std::expected<void, std::string> FakeTrayIcon::set_enabled(TrayItem item, bool enabled) {
  std::lock_guard lock(mutex_);
  for (auto& shown : menu_)
    if (shown.item == item) {
      // Enabling is not logged, unlike text and look changes.
      shown.entry.enabled = enabled;
      return {};
    }
  return std::unexpected(fmt::format("no item {}", item));
}

std::expected<void, std::string> FakeTrayIcon::set_look(TrayLook wanted) {
  std::lock_guard lock(mutex_);
  look = wanted;
  log_.push_back(wanted == TrayLook::paused ? "look paused" : "look normal");
  return {};
}

std::expected<void, std::string> FakeTrayIcon::set_tooltip(std::string_view text) {
  std::lock_guard lock(mutex_);
  // Tooltip changes are not logged either.
  tooltip = std::string(text);
  return {};
}

std::vector<std::string> FakeTrayIcon::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& shown : menu_) out.push_back(name_of(shown.entry));
  return out;
}

std::optional<TrayEntry> FakeTrayIcon::entry(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& shown : menu_)
    if (!shown.entry.separator && shown.entry.id == id) return shown.entry;
  return std::nullopt;
}

std::vector<std::string> FakeTrayIcon::log() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can inspect it without holding the lock.
  return log_;
}

void FakeTrayIcon::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::expected<void, std::string> FakeClipboard::set_text(std::string_view value) {
  // No lock here: text and failure are plain fields the test sets directly.
  if (failure) return std::unexpected(*failure);
  text = std::string(value);
  return {};
}

// Members are built in declaration order, so home exists before the variables that point into it,
// and runtime and clock exist before the body hands them to the app.
DesktopFixture::DesktopFixture(double clock_scale)
    : data_home("XDG_DATA_HOME", (home / "data").string()),
      config_home("XDG_CONFIG_HOME", (home / "config").string()),
      // Nothing here may reach the real service.
      no_service("BRELVANO_CONNECT_API", "http://127.0.0.1:9"),
      clock(std::make_shared<Clock>(clock_scale)) {
  app->use(runtime, clock);
  app->keep_managed_core();
}

DesktopFixture::~DesktopFixture() {
  // The tasks still running end first: one left would keep the Core for good. The
  // watch loop ends when its watcher goes.
  if (auto core = app->core()) core->watcher.lock()->reset();
  // The use count includes the copy that app->core() returns in the condition itself, so the loop
  // waits, up to five seconds, until at most one other holder remains.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (app->core().use_count() > 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Only after that wait does the runtime stop, posted work get discarded and the core drop.
  runtime->stop();
  app->discard_posted();
  app->drop_core();
}

SetupServices DesktopFixture::fake_services(std::vector<StartupTask> tasks) {
  // Passes the fixture's own fakes, so the services and the fixture's members are the same
  // objects.
  return fake_setup_services(tray, clipboard, package, notifier, std::move(tasks));
}

SetupServices fake_setup_services(std::shared_ptr<FakeTrayIcon> tray, std::shared_ptr<FakeClipboard> clipboard,
                                  std::shared_ptr<FakePackage> package, std::shared_ptr<FakeNotifier> notifier,
                                  std::vector<StartupTask> tasks) {
  // Each call makes a new in-memory credential store, so separate setups share no credentials; the
  // notifier factory ignores its link handler and returns the one fake.
  return SetupServices{
      .credentials = std::make_shared<MemoryCredentialStore>(),
      .package = std::move(package),
      .extractor = ExtractorSetup{extraction_server()},
      .notifier = [notifier = std::move(notifier)](LinkHandler) { return notifier; },
      .tray =
          [tray = std::move(tray)](std::string_view tooltip, TrayCallbacks callbacks) -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
        // The tray factory records the tooltip and callbacks on the shared fake and returns that
        // same object, so the test can trigger the callbacks that setup handed over.
        tray->tooltip = std::string(tooltip);
        tray->callbacks = std::move(callbacks);
        return tray;
      },
      .clipboard = std::move(clipboard),
      .tasks = std::move(tasks),
  };
}

std::expected<void, std::string> DesktopFixture::setup(LaunchArgs launch, const SetupServices& services) {
  return setup_app(app, std::move(launch), services);
}

}  // namespace brelvano::testing
