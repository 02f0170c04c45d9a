/*
 * Implements the test helpers and fakes that the suites share. Temporary folders are removed even
 * when a test made them read-only, and environment overrides are undone when their scope ends.
 * FakeApp, MemoryCredentialStore, FakePackage and FakeNotifier each keep their state under a mutex
 * of their own. FakeApp queues closures for the UI thread until the test runs them, and the
 * credential store can hold its calls until the test answers. The two fork servers are static and
 * set once by start_extraction_server. TestCore hands the runtime and clock to the fake app, then
 * creates the Core with the fakes, then has the app manage that Core.
 */
#include "test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <fmt/format.h>

#include "app/context.hpp"
#include "pipeline/extract_mode.hpp"
#include "service/device_token.hpp"
#include "support/log.hpp"

// Passed to posix_spawn, so a spawned program sees the variables that any live ScopedEnv has set
// or removed.
extern char** environ;

namespace brelvano::testing {

namespace fs = std::filesystem;

TempDir::TempDir(TempPlace place) {
  // A short path uses /tmp whatever TMPDIR says, so a socket path made inside it stays within
  // sun_path.
  fs::path parent = place == TempPlace::short_path ? fs::path("/tmp") : fs::temp_directory_path();
  std::string pattern = (parent / "brelvano-test-XXXXXX").string();
  // mkdtemp writes the created name over the XXXXXX inside the string's own buffer, so afterwards
  // `pattern` holds the folder that was made.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test made read-only must become writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // The recursive iterator does not visit its root, so the folder itself is given owner rights
  // separately before removal.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // The error_code overloads keep the destructor from throwing, and a failed removal is not
  // reported.
  fs::remove_all(path_, ec);
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  // The next search starts one past the last match, so overlaps count: "aa" is found twice in
  // "aaa". An empty part matches at every position from 0 through the size, so "ab" gives 3.
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The condition is checked before the deadline, so it is evaluated at least once even with a zero
// timeout. It is polled every 5 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The previous value is saved before it is changed. A variable that was unset is unset again by
  // the destructor, and one that was set but empty is restored as empty.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

void FakeApp::emit(std::string_view event, std::string payload) {
  // The observer runs before the mutex is taken, so it may read the fake's state without
  // deadlocking. Only emit calls it; emit_to does not.
  if (emit_observer_) emit_observer_(event);
  std::lock_guard lock(mutex_);
  // An empty window name marks an event sent to every page.
  events_.push_back({"", std::string(event), std::move(payload)});
  changed_.notify_all();
}

void FakeApp::emit_to(std::string_view window, std::string_view event, std::string payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(window), std::string(event), std::move(payload)});
  changed_.notify_all();
}

std::expected<void, std::string> FakeApp::run_on_main_thread(std::function<void()> closure) {
  std::lock_guard lock(mutex_);
  // While a post error is set, every post fails and nothing is queued.
  if (post_error_) return std::unexpected(*post_error_);
  posted_.push_back(std::move(closure));
  return {};
}

void FakeApp::manage(std::shared_ptr<Core> core) {
  std::lock_guard lock(mutex_);
  // Only a weak reference is kept unless keep_managed_core was called. In that case the strong
  // copy makes a cycle with the Core, which holds this fake.
  core_ = core;
  if (keep_core_) kept_core_ = std::move(core);
}

void FakeApp::drop_core() {
  // The local is declared before the lock, so it is destroyed after the lock. Any call back into
  // the fake during the Core's teardown therefore finds the mutex free.
  std::shared_ptr<Core> core;
  std::lock_guard lock(mutex_);
  core.swap(kept_core_);
}

bool FakeApp::window_exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::expected<void, std::string> FakeApp::create_window(const WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  // The attempt is logged even when creation fails. A successful create replaces any window
  // already stored under that label.
  window_log_.push_back("create " + spec.label);
  if (create_error_) return std::unexpected(*create_error_);
  windows_[spec.label] = FakeWindow{spec, spec.visible, false, false, false};
  return {};
}

void FakeApp::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  // Unknown labels are ignored and not logged. Showing a window focuses it unless
  // set_focused(false) kept the focus away.
  if (found == windows_.end()) return;
  window_log_.push_back("show " + std::string(label));
  found->second.visible = true;
  found->second.focused = !found->second.focus_kept_away;
}

std::optional<bool> FakeApp::has_focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  // nullopt means no such window, which is different from a window that exists but lacks focus.
  if (found == windows_.end()) return std::nullopt;
  return found->second.focused;
}

void FakeApp::request_attention(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(label)) window_log_.push_back("attention " + std::string(label));
}

void FakeApp::unminimize(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  window_log_.push_back("unminimize " + std::string(label));
  found->second.minimised = false;
}

std::optional<bool> FakeApp::is_visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return found->second.visible;
}

void FakeApp::close_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  window_log_.push_back("close " + std::string(label));
  windows_.erase(found);
}

void FakeApp::show_dialog(FileDialog dialog, std::function<void(DialogAnswer)> done) {
  DialogAnswer answer;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(std::move(dialog));
    // The answer is copied under the lock, and `done` runs after the lock is released on the
    // caller's thread. The callback may therefore call back into the fake.
    answer = dialog_answer_;
  }
  done(std::move(answer));
}

std::expected<void, std::string> FakeApp::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  // A failing open records nothing. By contrast, restart records the program even when it fails.
  if (open_error_) return std::unexpected(*open_error_);
  opened_urls_.emplace_back(url);
  return {};
}

void FakeApp::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

std::expected<void, std::string> FakeApp::restart(const fs::path& program) {
  std::lock_guard lock(mutex_);
  restarts_.push_back(program);
  if (restart_error_) return std::unexpected(*restart_error_);
  return {};
}

std::vector<fs::path> FakeApp::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

void FakeApp::use(std::shared_ptr<Runtime> runtime, std::shared_ptr<const Clock> clock) {
  std::lock_guard lock(mutex_);
  runtime_ = std::move(runtime);
  clock_ = std::move(clock);
}

std::vector<std::string> FakeApp::window_log() const {
  std::lock_guard lock(mutex_);
  return window_log_;
}

std::optional<WindowSpec> FakeApp::window_spec(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return found->second.spec;
}

void FakeApp::set_minimised(std::string_view label, bool minimised) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found != windows_.end()) found->second.minimised = minimised;
}

void FakeApp::place_window(std::string_view label, const WindowPlacement& p) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  window_log_.push_back(fmt::format("place {} {},{} {}x{}", label, p.x, p.y, p.width, p.height));
  // Placing a window also makes it visible.
  found->second.visible = true;
}

void FakeApp::move_window(std::string_view label, std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(label)) window_log_.push_back(fmt::format("move {} {},{}", label, x, y));
}

void FakeApp::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  window_log_.push_back("hide " + std::string(label));
  found->second.visible = false;
}

std::optional<double> FakeApp::scale_factor(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return std::nullopt;
  // Every known window reports the same factor.
  return scale_;
}

std::optional<ScreenRect> FakeApp::work_area(ScreenPoint point) {
  std::lock_guard lock(mutex_);
  // Per axis, the distance is 0 inside [low, high) and otherwise how far the point lies outside.
  // Right and bottom are exclusive: with left 0 and right 1920, x 1920 gives 1 and x -5 gives 5.
  auto distance = [&](const ScreenRect& area) {
    auto off = [](std::int64_t value, std::int64_t low, std::int64_t high) {
      return value < low ? low - value : value >= high ? value - high + 1 : 0;
    };
    return off(point.x, area.left, area.right) + off(point.y, area.top, area.bottom);
  };
  // Among equal distances min_element keeps the first, so a point inside two areas gets the
  // earlier one. With no areas set, the result is nullopt.
  auto nearest = std::ranges::min_element(work_areas_, {}, distance);
  if (nearest == work_areas_.end()) return std::nullopt;
  return *nearest;
}

std::optional<std::uint64_t> FakeApp::native_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return std::nullopt;
  return native_id_;
}

void FakeApp::set_owner(std::string_view label, std::uint64_t foreign_window) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(label)) window_log_.push_back(fmt::format("owner {} {}", label, foreign_window));
}

void FakeApp::set_focused(std::string_view label, bool focused) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  found->second.focused = focused;
  // Losing focus this way also stops a later show_window from refocusing the window, until
  // set_focused(true) clears the flag.
  found->second.focus_kept_away = !focused;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::vector<std::string> FakeApp::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::vector<FileDialog> FakeApp::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::vector<RecordedEvent> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> FakeApp::events(std::size_t from) const {
  std::lock_guard lock(mutex_);
  // A start at or past the end yields an empty list instead of an invalid range.
  if (from >= events_.size()) return {};
  return {events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end()};
}

std::vector<std::string> FakeApp::payloads(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

bool FakeApp::wait_for_events(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The matching events are recounted on each wake-up under the lock. emit and emit_to notify;
  // clear_events does not, but it lowers the count seen at the next wake-up.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n >= count;
  });
}

void FakeApp::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::size_t FakeApp::run_posted() {
  std::deque<std::function<void()>> closures;
  {
    std::lock_guard lock(mutex_);
    // The queue is swapped out under the lock and run without it. Closures that post again add to
    // the fresh queue, which waits for the next call.
    closures.swap(posted_);
  }
  for (auto& closure : closures) closure();
  return closures.size();
}

void FakeApp::discard_posted() {
  // Declared before the lock, the discarded closures are destroyed after the lock is released.
  // Whatever they hold is freed without the mutex held.
  std::deque<std::function<void()>> closures;
  std::lock_guard lock(mutex_);
  closures.swap(posted_);
}

std::size_t FakeApp::posted_count() const {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

void MemoryCredentialStore::hang() {
  std::lock_guard lock(mutex_);
  hanging_ = true;
}

void MemoryCredentialStore::hang_writes() {
  std::lock_guard lock(mutex_);
  writes_hang_ = true;
}

void MemoryCredentialStore::let_go() {
  {
    std::lock_guard lock(mutex_);
    hanging_ = false;
    writes_hang_ = false;
  }
  // Both flags are cleared, and every waiting call is woken to recheck.
  released_.notify_all();
}

void MemoryCredentialStore::lock() {
  std::lock_guard lock(mutex_);
  locked_ = true;
}

void MemoryCredentialStore::type_password() {
  {
    std::lock_guard lock(mutex_);
    locked_ = false;
    // Waiting calls compare answers_ with the value they saw when they started waiting. A password
    // both unlocks the store and counts as an answer; a cancel only counts.
    ++answers_;
  }
  released_.notify_all();
}

void MemoryCredentialStore::cancel_unlock() {
  {
    std::lock_guard lock(mutex_);
    ++answers_;
  }
  released_.notify_all();
}

void MemoryCredentialStore::unlock_elsewhere() {
  std::lock_guard lock(mutex_);
  // Nothing is notified and no answer is counted, so a call already waiting in open_for keeps
  // waiting.
  locked_ = false;
}

std::unique_lock<std::mutex> MemoryCredentialStore::wait_if_hanging(bool writing) {
  // The call is counted before it waits, so a hung call already shows in calls(). The lock is
  // returned still held, so the caller touches `entries` under the mutex.
  ++calls_;
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return !hanging_ && !(writing && writes_hang_); });
  return lock;
}

// This is called with the lock held, and wait releases it while blocked. leave_locked fails at
// once. Otherwise an unlock window is counted and the call waits for any answer given after it
// began. The result is whether the keyring is open afterwards.
bool MemoryCredentialStore::open_for(std::unique_lock<std::mutex>& lock, Unlock unlock) {
  if (!locked_) return true;
  if (unlock == Unlock::leave_locked) return false;
  ++windows_;
  std::uint64_t asked_at = answers_;
  released_.wait(lock, [&] { return answers_ != asked_at; });
  return !locked_;
}

std::optional<std::string> MemoryCredentialStore::token_entry() {
  std::lock_guard lock(mutex_);
  auto found = entries.find(std::string(IDENTIFIER) + "/" + std::string(TOKEN_USER));
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

std::expected<std::optional<std::string>, std::string> MemoryCredentialStore::read(std::string_view service,
                                                                                   std::string_view user,
                                                                                   Unlock unlock) {
  auto lock = wait_if_hanging();
  if (failure) return std::unexpected(*failure);
  std::string key = std::string(service) + "/" + std::string(user);
  // A missing entry is returned as empty without needing the keyring open.
  if (!entries.contains(key)) return std::optional<std::string>();
  if (!open_for(lock, unlock)) return std::unexpected(std::string(CREDENTIALS_LOCKED));
  // The entry is looked up again, because the lock was released while waiting for an unlock answer
  // and the entries may have changed.
  auto found = entries.find(key);
  if (found == entries.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

std::expected<void, std::string> MemoryCredentialStore::write(std::string_view service, std::string_view user,
                                                              std::string_view secret, Unlock unlock) {
  auto lock = wait_if_hanging(true);
  if (failure) return std::unexpected(*failure);
  // A write always needs the keyring open. With Unlock::ask, a cancelled unlock fails with the
  // collection message; otherwise it fails with CREDENTIALS_LOCKED.
  if (!open_for(lock, unlock))
    return std::unexpected(std::string(unlock == Unlock::ask ? "Cannot create an item in a locked collection"
                                                             : CREDENTIALS_LOCKED));
  entries[std::string(service) + "/" + std::string(user)] = std::string(secret);
  return {};
}

std::expected<void, std::string> MemoryCredentialStore::remove(std::string_view service, std::string_view user,
                                                               Unlock unlock) {
  auto lock = wait_if_hanging();
  if (failure) return std::unexpected(*failure);
  std::string key = std::string(service) + "/" + std::string(user);
  // Removing an absent entry succeeds without asking for an unlock.
  if (!entries.contains(key)) return {};
  if (!open_for(lock, unlock)) return std::unexpected(std::string(CREDENTIALS_LOCKED));
  entries.erase(key);
  return {};
}

std::expected<bool, std::string> FakePackage::launched_by_startup_task() {
  // The call is counted before the delay, so a test can see a call still in progress.
  ++asked;
  std::this_thread::sleep_for(delay);
  return launched;
}

std::expected<StartupState, std::string> FakePackage::startup_task_state() {
  ++asked;
  std::this_thread::sleep_for(delay);
  return state;
}

std::expected<StartupState, std::string> FakePackage::switch_startup_task(bool on) {
  ++asked;
  {
    std::lock_guard lock(mutex_);
    // The request is recorded before the delay, under the lock, because switches() may read it
    // from another thread.
    switches_.push_back(on);
  }
  std::this_thread::sleep_for(delay);
  return on ? switched_on : switched_off;
}

std::vector<bool> FakePackage::switches() const {
  std::lock_guard lock(mutex_);
  return switches_;
}

std::expected<void, std::string> FakeNotifier::show(const Notification& notification, std::chrono::milliseconds) {
  std::lock_guard lock(mutex_);
  // A failure leaves the list unchanged, and the time limit is ignored.
  if (failure_) return std::unexpected(*failure_);
  shown_.push_back(notification);
  changed_.notify_all();
  return {};
}

std::vector<Notification> FakeNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

bool FakeNotifier::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return shown_.size() >= count; });
}

void FakeNotifier::fail_with(std::optional<std::string> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

LogCapture::LogCapture(std::uint64_t size_limit) { log::write_to_file({dir_.path(), size_limit, {}}); }

// The destructor body runs before dir_ is destroyed, so logging stops before its folder is
// removed.
LogCapture::~LogCapture() { log::stop_writing(); }

std::string LogCapture::text() const { return read_file(dir_.path() / "connect.log"); }

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as empty text.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  // Missing parent folders are created, and an existing file is overwritten.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Function-local statics are created on first use. They stay null until start_extraction_server
// assigns them.
std::shared_ptr<ForkServer>& the_extraction_server() {
  static std::shared_ptr<ForkServer> server;
  return server;
}

std::shared_ptr<ForkServer>& the_textless_server() {
  static std::shared_ptr<ForkServer> server;
  return server;
}

// The arguments are ignored, and every document is answered as not a PDF.
int find_no_text(const std::vector<std::string>&) { return EXTRACT_NOT_PDF; }

}  // namespace

void start_extraction_server() {
  the_extraction_server() = ForkServer::start(extract_text_job);
  the_textless_server() = ForkServer::start(find_no_text);
}

std::shared_ptr<ForkServer> extraction_server() { return the_extraction_server(); }

std::shared_ptr<ForkServer> textless_extraction_server() { return the_textless_server(); }

int run_program(const fs::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers point into the strings of `all`, which is not changed afterwards, so they stay
  // valid through the spawn. The null entry ends argv.
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A wait interrupted by a signal is retried. Any other failure gives -1, as does an exit by a
  // signal.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TestCore::TestCore(const fs::path& data, double clock_scale, fs::path proc_root)
    : TestCore(data, std::make_shared<Clock>(clock_scale), std::move(proc_root)) {}

TestCore::TestCore(const fs::path& data, std::shared_ptr<Clock> the_clock, fs::path proc_root,
                   std::shared_ptr<CredentialStore> store) {
  // The app gets the runtime and clock before the Core is created with it, and manages that Core
  // afterwards.
  clock = std::move(the_clock);
  app->use(runtime, clock);
  // With a store of the test's own, `credentials` is not wired into the Core.
  if (!store) store = credentials;
  core = create_core({app, runtime, std::move(store), clock, std::move(proc_root), ExtractorSetup{extraction_server()},
                      package, notifier},
                     data);
  app->manage(core);
}

TestCore::~TestCore() {
  // The runtime is stopped first, then the queued closures are dropped, since they may hold the
  // app or the Core.
  runtime->stop();
  app->discard_posted();
}

void TestCore::pair(std::string token, std::string agency) {
  set_device_token(*core, token);
  // The store gets the same token under the entry the device token is read from. The agency's
  // other fields are left empty.
  credentials->entries["live.brelvano.connect/device-token"] = token;
  core->state.lock()->settings.agency = Agency{std::move(agency), std::nullopt, std::nullopt, std::nullopt};
}

bool TestCore::wait_until_idle(std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A count above 1 means something besides this TestCore still holds the Core. The check is
  // polled every 2 ms.
  while (core.use_count() > 1) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void TestCore::run(Task<> task) { run_task(*runtime, std::move(task)); }

void run_task(Runtime& runtime, Task<> task) {
  // Shared: the worker may still be inside set_value when get() returns.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::co_spawn(runtime.executor(), std::move(task), [done](std::exception_ptr error) {
    if (error)
      done->set_exception(error);
    else
      done->set_value();
  });
  // get() rethrows an exception the task ended with.
  finished.get();
}

std::vector<std::shared_ptr<Core>>& kept_cores() {
  // The vector is allocated and never deleted, so its destructor never runs at exit and the Cores
  // stay reachable until the process ends.
  static auto* cores = new std::vector<std::shared_ptr<Core>>();
  return *cores;
}

sockaddr_un unix_socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL, which the zeroed address already supplies.
  // With a 108-byte sun_path, at most 107 bytes fit.
  if (path.native().size() >= sizeof address.sun_path)
    throw std::length_error(fmt::format("the socket path {} is too long: make it in a TempDir(TempPlace::short_path)",
                                        path.string()));
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

Trickler::Trickler(const std::filesystem::path& socket) {
  sockaddr_un address = unix_socket_address(socket);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A failed connect is only recorded; the sending thread starts anyway. MSG_NOSIGNAL turns a send
  // to a closed peer into an error instead of SIGPIPE.
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      (void)::send(fd_, "/", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

Trickler::~Trickler() {
  // The thread is joined before the socket is closed, so it never sends on a closed or reused
  // descriptor.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

bool Trickler::closed_by_peer() {
  char byte = 0;
  ssize_t got = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
  // A non-blocking read: 0 means the peer closed, and an error other than EAGAIN or EWOULDBLOCK
  // means the connection is gone. A read byte or no data yet gives false.
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace brelvano::testing
