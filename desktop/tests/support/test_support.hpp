// Helpers shared by the test suites: temporary folders, environment overrides, the
// recording shell fake, the in-memory secret store and the log capture.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/un.h>

#include <asio/co_spawn.hpp>

#include "app/core.hpp"
#include "pdf_writer.hpp"
#include "platform/credential_store.hpp"
#include "platform/notifications.hpp"
#include "platform/package.hpp"
#include "shell/app_handle.hpp"

namespace brelvano::testing {

// Runs a task on the runtime and waits for its result (or its exception).
template <class T>
T run_on(Runtime& runtime, Task<T> task) {
  // Shared: the worker may still be inside set_value when get() returns.
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  asio::co_spawn(runtime.executor(), std::move(task), [done](std::exception_ptr error, T value) {
    if (error)
      done->set_exception(error);
    else
      done->set_value(std::move(value));
  });
  return result.get();
}

// Where a temporary folder is made: in the temp folder ($TMPDIR, of any length), or,
// for what has a hard limit on its path (a Unix socket's 108 bytes), in a short
// folder of its own in /tmp whatever TMPDIR is.
enum class TempPlace { temp_folder, short_path };

class TempDir {
 public:
  explicit TempDir(TempPlace place = TempPlace::temp_folder);
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// How often `part` stands in `text` (overlaps counted).
std::size_t occurrences(std::string_view text, std::string_view part);

// Polls until the condition holds; false after the real timeout.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct RecordedEvent {
  std::string window;  // empty: every page
  std::string name;
  std::string payload;
};

// The shell as the core sees it; closures for the UI thread wait until the test runs
// them. Windows are records: their operations are logged ("create main", "show main").
class FakeApp final : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload) override;
  void emit_to(std::string_view window, std::string_view event, std::string payload) override;
  std::expected<void, std::string> run_on_main_thread(std::function<void()> closure) override;
  std::shared_ptr<Core> core() override { return core_.lock(); }
  void manage(std::shared_ptr<Core> core) override;
  std::shared_ptr<Runtime> runtime() override { return runtime_.lock(); }
  std::shared_ptr<const Clock> clock() override { return clock_; }
  bool window_exists(std::string_view label) override;
  std::expected<void, std::string> create_window(const WindowSpec& spec) override;
  void show_window(std::string_view label) override;
  void unminimize(std::string_view label) override;
  std::optional<bool> has_focus(std::string_view label) override;
  void request_attention(std::string_view label) override;
  std::optional<bool> is_visible(std::string_view label) override;
  void close_window(std::string_view label) override;
  // Logged as "place dock 10,20 150x24", "move dock 15,30", "hide dock", "owner dock 7".
  void place_window(std::string_view label, const WindowPlacement& placement) override;
  void move_window(std::string_view label, std::int32_t x, std::int32_t y) override;
  void hide_window(std::string_view label) override;
  std::optional<double> scale_factor(std::string_view label) override;
  // The work area of the monitor holding the point, else of the nearest; none without
  // monitors (the default).
  std::optional<ScreenRect> work_area(ScreenPoint point) override;
  std::optional<std::uint64_t> native_window(std::string_view label) override;
  void set_owner(std::string_view label, std::uint64_t foreign_window) override;
  void show_dialog(FileDialog dialog, std::function<void(DialogAnswer)> done) override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  void exit(int code) override;
  // Records the restart; success stands for a process that was replaced.
  std::expected<void, std::string> restart(const std::filesystem::path& program) override;

  // The runtime and clock the shell's tasks use (TestCore sets its own).
  void use(std::shared_ptr<Runtime> runtime, std::shared_ptr<const Clock> clock);
  // Window operations so far, in order.
  std::vector<std::string> window_log() const;
  std::optional<WindowSpec> window_spec(std::string_view label) const;
  void fail_window_creation(std::optional<std::string> error) { create_error_ = std::move(error); }
  // A window the user minimised or closed.
  void set_minimised(std::string_view label, bool minimised);
  // A window that lost the keyboard focus to another program and is kept from
  // taking it back (false), or may have it again (true).
  void set_focused(std::string_view label, bool focused);
  // The scale factor and desktop id every window reports from now on.
  void set_scale(double scale) {
    std::lock_guard lock(mutex_);
    scale_ = scale;
  }
  // The monitors' work areas from now on.
  void set_work_areas(std::vector<ScreenRect> areas) {
    std::lock_guard lock(mutex_);
    work_areas_ = std::move(areas);
  }
  void set_native_id(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    native_id_ = id;
  }
  std::optional<int> exit_code() const;
  std::vector<std::filesystem::path> restarts() const;
  void fail_restart(std::optional<std::string> error) { restart_error_ = std::move(error); }
  std::vector<std::string> opened_urls() const;
  // The opener fails with this text from now on (none: it opens again).
  void fail_open_url(std::optional<std::string> error) { open_error_ = std::move(error); }
  // The answer the next dialogs get; each shown dialog is recorded.
  void answer_dialogs(DialogAnswer answer) { dialog_answer_ = std::move(answer); }
  std::vector<FileDialog> dialogs() const;

  std::vector<RecordedEvent> events() const;
  // Those from the `from`th on (counted from 0 in the order they came).
  std::vector<RecordedEvent> events(std::size_t from) const;
  std::vector<std::string> payloads(std::string_view name) const;
  // Waits until `count` events of that name arrived (false after the timeout).
  bool wait_for_events(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_events();
  // Runs the closures posted so far; returns how many ran.
  std::size_t run_posted();
  std::size_t posted_count() const;
  // Drops what was never run (a closure may hold the app itself).
  void discard_posted();
  void fail_posts(std::string error) { post_error_ = std::move(error); }
  // Holds the managed Core as the real shell does, until drop_core (the Core holds
  // this fake, so the test must break the cycle).
  void keep_managed_core() { keep_core_ = true; }
  void drop_core();
  // Called on the emitting thread before an event is recorded, with no lock of the
  // fake held: a test can look at what was stored when the event went out.
  void watch_emits(std::function<void(std::string_view event)> observer) { emit_observer_ = std::move(observer); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::deque<std::function<void()>> posted_;
  std::optional<std::string> post_error_;
  std::function<void(std::string_view)> emit_observer_;
  std::weak_ptr<Core> core_;
  bool keep_core_ = false;
  std::shared_ptr<Core> kept_core_;
  std::weak_ptr<Runtime> runtime_;  // weak: tasks on it may hold this fake
  std::shared_ptr<const Clock> clock_;
  struct FakeWindow {
    WindowSpec spec;
    bool visible = false;
    bool minimised = false;
    bool focused = false;
    bool focus_kept_away = false;
  };
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<std::string> window_log_;
  double scale_ = 1;
  std::vector<ScreenRect> work_areas_;
  std::uint64_t native_id_ = 0x500001;
  std::optional<std::string> create_error_;
  std::optional<int> exit_code_;
  std::vector<std::filesystem::path> restarts_;
  std::optional<std::string> restart_error_;
  std::vector<std::string> opened_urls_;
  std::optional<std::string> open_error_;
  DialogAnswer dialog_answer_;
  std::vector<FileDialog> dialogs_;
};

class MemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view service, std::string_view user,
                                                              Unlock unlock) override;
  std::expected<void, std::string> write(std::string_view service, std::string_view user, std::string_view secret,
                                         Unlock unlock) override;
  std::expected<void, std::string> remove(std::string_view service, std::string_view user, Unlock unlock) override;

  // Every call from now on waits until the store is let go (a keyring nobody answers);
  // or only the writes (a keyring that asks for a new password first).
  void hang();
  void hang_writes();
  void let_go();
  // A locked keyring, as gnome-keyring is: a call that may ask and needs the keyring
  // open (a read or removal that finds its entry, any write) shows the unlock window
  // and waits for the user's answer; one that may not ask fails as locked.
  void lock();
  // The user's answer in the open unlock windows: the password unlocks the keyring and
  // the waiting calls go on; a cancel leaves it locked and they fail.
  void type_password();
  void cancel_unlock();
  // Unlocked by another program: the calls that wait see nothing of it.
  void unlock_elsewhere();
  std::size_t unlock_windows() const { return windows_.load(); }  // shown so far
  std::size_t calls() const { return calls_.load(); }
  // The device token's entry, also while a late call may change it.
  std::optional<std::string> token_entry();

  std::optional<std::string> failure;  // every call fails with this text when set
  std::map<std::string, std::string> entries;  // "service/user" -> secret; the calls change it under the lock

 private:
  // Waits while the store hangs; the lock it answers holds the entries.
  std::unique_lock<std::mutex> wait_if_hanging(bool writing = false);
  // Whether the keyring is open for a call that needs it, after its unlock window.
  bool open_for(std::unique_lock<std::mutex>& lock, Unlock unlock);
  std::mutex mutex_;
  std::condition_variable released_;
  bool hanging_ = false;
  bool writes_hang_ = false;
  bool locked_ = false;
  std::uint64_t answers_ = 0;  // answers given in unlock windows
  std::atomic<std::size_t> windows_{0};
  std::atomic<std::size_t> calls_{0};
};

// The packaged app as a test wants it; every answer comes after `delay`.
class FakePackage final : public PackagedApp {
 public:
  bool is_packaged() override { return packaged; }
  std::expected<bool, std::string> launched_by_startup_task() override;
  std::expected<StartupState, std::string> startup_task_state() override;
  std::expected<StartupState, std::string> switch_startup_task(bool on) override;

  bool packaged = false;
  std::expected<bool, std::string> launched = false;
  std::expected<StartupState, std::string> state = StartupState::disabled;
  std::expected<StartupState, std::string> switched_on = StartupState::enabled;
  std::expected<StartupState, std::string> switched_off = StartupState::disabled;
  std::chrono::milliseconds delay{0};
  std::atomic<int> asked{0};  // calls of every kind
  std::vector<bool> switches() const;  // the switch requests, in order

 private:
  mutable std::mutex mutex_;
  std::vector<bool> switches_;
};

// Records the notifications instead of showing them.
class FakeNotifier final : public Notifier {
 public:
  std::expected<void, std::string> show(const Notification& notification, std::chrono::milliseconds limit) override;
  std::vector<Notification> shown() const;
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const;
  void fail_with(std::optional<std::string> failure);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Notification> shown_;
  std::optional<std::string> failure_;
};

// Sends the log to connect.log in a temporary folder for the test's lifetime.
class LogCapture {
 public:
  explicit LogCapture(std::uint64_t size_limit = 524'288);
  ~LogCapture();
  std::string text() const;
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The address of a Unix socket at this path; throws when the path does not fit (a
// test makes the path short with TempPlace::short_path, never cuts it).
sockaddr_un unix_socket_address(const std::filesystem::path& path);

// A client of a Unix socket that sends a byte every 50 ms and never finishes its
// message, while it lives.
class Trickler {
 public:
  explicit Trickler(const std::filesystem::path& socket);
  ~Trickler();
  Trickler(const Trickler&) = delete;
  Trickler& operator=(const Trickler&) = delete;
  bool connected() const { return connected_; }
  // Whether the other side has closed the connection.
  bool closed_by_peer();

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The extraction server of this test program: forked by start_extraction_server,
// which the suites' main (test_main.cpp) calls before anything else, while the
// program runs no thread of its own. Null where no main started it.
void start_extraction_server();
std::shared_ptr<ForkServer> extraction_server();
// Forked beside it: a server whose children find no text in any document, at once
// (as the extractor ends for a file that is no PDF), for tests that read no text.
std::shared_ptr<ForkServer> textless_extraction_server();

// Runs a program with the arguments and waits for it; its exit code, or -1 when it
// did not start or ended by a signal.
int run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// A never-ending task waits on its Core's wake-up signal, which holds the task, which
// holds the Core; Cores put here stay reachable until the process ends, as in the program.
std::vector<std::shared_ptr<Core>>& kept_cores();

// A Core on a fresh (or given) data folder with the fakes above and its own runtime.
// Runs a task on the runtime and waits for it.
void run_task(Runtime& runtime, Task<> task);

struct TestCore {
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 4);
  std::shared_ptr<FakePackage> package = std::make_shared<FakePackage>();
  std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
  std::shared_ptr<Clock> clock;  // the Core's, which a test may make leap
  std::shared_ptr<Core> core;

  explicit TestCore(const std::filesystem::path& data, double clock_scale = 1.0,
                    std::filesystem::path proc_root = "/proc");
  // On a clock of the test's own (one that goes on from another process's, say), and
  // on a secret store of its own when given one (`credentials` is then not the Core's).
  TestCore(const std::filesystem::path& data, std::shared_ptr<Clock> clock, std::filesystem::path proc_root = "/proc",
           std::shared_ptr<CredentialStore> store = nullptr);
  ~TestCore();
  // Makes the computer paired with a token and an agency (without telling anyone).
  void pair(std::string token = "token-1", std::string agency = "Reisebüro Sonne");
  // Runs a task on the core's runtime and waits for it.
  void run(Task<> task);
  // Waits until no task holds the Core any more (a task still running at the end
  // would keep it, and its runtime, alive for good).
  bool wait_until_idle(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
};

}  // namespace brelvano::testing
