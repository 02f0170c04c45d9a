// The executable itself (run under scripts/gui-test with a temporary HOME): the
// desktop application starts, logs, shows its main window from the asset table and
// keeps running when the window is closed; an update replaces it and starts it again
// without a window; the auxiliary modes stay silent; documents reach the loopback
// service though the extraction server is killed or stopped, or the data disk is full
// for a while.
#include <csignal>
#include <cstring>
#include <future>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// GoogleTest before Xlib, whose macros (None, Status) clash with its names.
#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/core.hpp"
#include "app/records.hpp"
#include "app/updater.hpp"
#include "platform/known_folders.hpp"
#include "platform/processes.hpp"
#include "support/retry_schedule.hpp"
#include "support/sha256.hpp"
#include "support/test_support.hpp"
#include "support/watched_home.hpp"
#include "test_service.hpp"

#include <gio/gio.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "window_picture.hpp"

extern char** environ;

namespace brelvano {
namespace {

using testing::occurrences;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

pid_t start_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = BRELVANO_EXECUTABLE;
  argv.push_back(program.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// Runs the program to its end with its output captured, with `environment` given to
// env(1) before it; the exit code and output. Bounded, so that a program that runs on
// where it should end fails the test (124) instead of hanging it.
std::pair<int, std::string> run_program(const std::string& args, const std::string& environment = "") {
  testing::TempDir dir;
  int status = std::system(fmt::format("env {} timeout 60 '{}' {} >'{}' 2>&1", environment, BRELVANO_EXECUTABLE, args,
                                       (dir / "out").string())
                               .c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_file(dir / "out")};
}

// A data folder paired with the service and watching Downloads, as a computer without
// a keyring keeps its token (in a file).
void write_paired_data_folder(const fs::path& data, testing::TestService& service) {
  fs::create_directories(data);
  testing::write_file(data / "settings.json", fmt::format(R"({{"agency": {{"name": "Reisebüro Sonnenschein"}},
      "device": {{"name": "Rezeption"}}, "onboarded": true, "optionalFolders": ["downloads"],
      "markers": {{"agency": ["{}"]}}}})",
                                                          testing::AGENCY_PHONE));
  testing::write_file(data / "device-token", service.issue_token());
  fs::permissions(data / "device-token", fs::perms::owner_read | fs::perms::owner_write);
}

// Booking confirmation `number` of the agency, saved into Downloads in one step; its
// document key.
std::string drop_booking(const testing::TemporaryHome& home, int number) {
  std::string bytes = testing::pdf_bytes(testing::BOOKING_PAGES, number);
  std::string name = fmt::format("Reise {}.pdf", number);
  testing::write_file(home.staging / name, bytes);
  fs::rename(home.staging / name, home.downloads / name);
  return sha256_hex(bytes);
}

// The keys of the documents the service received, each as often as it came.
std::multiset<std::string> received_keys(testing::TestService& service) {
  return service.with_state([](testing::ServiceState& state) {
    std::multiset<std::string> keys;
    for (const auto& document : state.documents) keys.insert(document.sha256);
    return keys;
  });
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The client window with this title, anywhere below the root (the window manager
// reparents it).
Window find_window(Display* display, Window from, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, from, &name) && name) {
    bool same = title == name;
    XFree(name);
    if (same) return from;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, from, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = find_window(display, children[i], title);
  if (children) XFree(children);
  return found;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return window && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Asks the window to close, as the close button of its frame does (WM_DELETE_WINDOW).
void send_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

TEST(Desktop, StartsShowsItsWindowAndOutlivesIt) {
  fs::path log = app_log_folder() / "connect.log";
  pid_t pid = start_program({});
  ASSERT_TRUE(wait_for([&] { return testing::read_file(log).find("[brelvano_connect_lib][INFO] Brelvano Voravez 1.1.7 started\n") != std::string::npos; }, 20s))
      << testing::read_file(log);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  // Windows come and go while the tree is walked.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window window = 0;
  ASSERT_TRUE(wait_for([&] {
    window = find_window(display, DefaultRootWindow(display), "Brelvano Voravez");
    return viewable(display, window);
  }, 20s));
  EXPECT_TRUE(wait_for([&] { return testing::shows_text(display, window); }, 20s)) << "the page was never drawn";
  fs::path artifacts = fs::path(BRELVANO_BINARY_DIR) / "artifacts";
  fs::create_directories(artifacts);
  EXPECT_TRUE(testing::save_window_png(display, window, artifacts / "main-window.png"));

  send_close(display, window);
  EXPECT_TRUE(wait_for([&] { return find_window(display, DefaultRootWindow(display), "Brelvano Voravez") == 0; }, 10s));
  std::this_thread::sleep_for(1s);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the program ended with its window";

  // A second launch without arguments brings a new window up in the same process.
  EXPECT_EQ(run_program("").first, 0);
  EXPECT_TRUE(wait_for([&] { return viewable(display, find_window(display, DefaultRootWindow(display), "Brelvano Voravez")); }, 20s));
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);

  XCloseDisplay(display);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, &status, 0);
}

// The program started at login (no window), ended when the scope ends on every path:
// an instance left running would take the launches of the tests that follow.
class AtLogin {
 public:
  AtLogin() : before_(occurrences(testing::read_file(log()), "started at login\n")), pid_(start_program({"--autostart"})) {}
  ~AtLogin() {
    int status = 0;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, &status, 0);
  }
  // Whether its setup has come through (a loaded machine may take long to start it).
  bool started() {
    return wait_for([&] { return occurrences(testing::read_file(log()), "started at login\n") > before_; }, 60s);
  }
  bool running() {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  static fs::path log() { return app_log_folder() / "connect.log"; }
  std::size_t before_;
  pid_t pid_;
};

// Starts the program at login, waits until its setup is through, ends it.
void start_at_login_and_end() {
  AtLogin program;
  ASSERT_TRUE(program.started());
  // Setup registers right after that line; the tray and the entries take a moment.
  std::this_thread::sleep_for(2s);
}

TEST(Desktop, ATricklingClientDoesNotDelayARealSecondLaunch) {
  AtLogin program;
  ASSERT_TRUE(program.started());
  testing::Trickler trickler(fs::path(std::getenv("XDG_RUNTIME_DIR")) / "live.brelvano.connect.sock");
  ASSERT_TRUE(trickler.connected());
  std::this_thread::sleep_for(300ms);  // it is being read
  // It once waited in vain while the window's thread read the trickler, and ended with 101.
  auto [code, output] = run_program("--autostart");
  EXPECT_EQ(code, 0) << output;
  EXPECT_TRUE(program.running());
}

// Without XDG_RUNTIME_DIR the lock lives in a private folder of the cache; a folder
// there that is not the user's own makes the program refuse to start rather than run
// without its lock beside another instance.
TEST(Desktop, WithoutItsLockItDoesNotRun) {
  testing::TempDir dir;
  fs::path folder = dir / "cache" / "live.brelvano.connect";
  fs::create_directories(folder);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ::chmod(folder.c_str(), 0700);
  } else {
    ::chmod(folder.c_str(), 0777);
  }
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
  // Bounded, so that a program that runs all the same fails the test instead of hanging it.
  int status = std::system(
      fmt::format("timeout 30 '{}' --autostart >'{}' 2>&1", BRELVANO_EXECUTABLE, (dir / "out").string()).c_str());
  std::string output = testing::read_file(dir / "out");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101) << output;
  EXPECT_EQ(output, fmt::format("Brelvano Voravez could not start: the folder of the one-instance lock, {}, is not a "
                                "folder of this user that only this user may enter\n",
                                folder.string()));
}

// A program started without the runtime folder once took a lock of its own in the
// cache folder and ran beside the first on the same state files: five PDFs went up
// nine times. It hands its launch to the first through the data folder, or, where it
// cannot reach the first, does not start.
TEST(Desktop, ASecondProgramWithoutTheRuntimeFolderDoesNotRunBesideTheFirst) {
  testing::TestService service;
  testing::TemporaryHome home;
  for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME"}) home.set_env(name, (home.home / name).string());
  // Without the runtime folder the second program's socket goes into the cache.
  testing::TempDir cache(testing::TempPlace::short_path);
  home.set_env("XDG_CACHE_HOME", cache.path().string());
  home.set_env("BRELVANO_CONNECT_API", service.base_url());
  home.set_env("no_proxy", "127.0.0.1,localhost");
  fs::path data = app_data_folder();
  write_paired_data_folder(data, service);

  AtLogin first;
  ASSERT_TRUE(first.started()) << testing::read_file(app_log_folder() / "connect.log");
  fs::path socket = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "live.brelvano.connect.sock";
  const std::string without_runtime_folder = "-u XDG_RUNTIME_DIR";

  // Without arguments: the first shows its window and the second ends.
  auto second = std::async(std::launch::async, [&] { return run_program("", without_runtime_folder); });
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  EXPECT_TRUE(wait_for([&] { return viewable(display, find_window(display, DefaultRootWindow(display), "Brelvano Voravez")); }, 60s))
      << "the launch did not reach the first program";
  XCloseDisplay(display);

  // Whatever the second did, the documents arrive once each.
  std::set<std::string> keys;
  for (int i = 0; i < 5; ++i) keys.insert(drop_booking(home, i));
  auto all_sent = [&] {
    auto sent = received_keys(service);
    auto queue = rec::parse<std::vector<QueueItem>>(testing::read_file(data / "queue.json"));
    return queue && queue->empty() &&
           std::all_of(keys.begin(), keys.end(), [&](const std::string& key) { return sent.contains(key); });
  };
  EXPECT_TRUE(wait_for(all_sent, 120s)) << testing::read_file(app_log_folder() / "connect.log");
  auto [code, output] = second.get();
  EXPECT_EQ(code, 0) << output;
  EXPECT_EQ(output, "");

  // The auxiliary modes take no lock.
  testing::write_file(home.staging / "text.pdf", testing::pdf_bytes(testing::BOOKING_PAGES));
  EXPECT_EQ(run_program(fmt::format("--extract-text '{}' '{}'", (home.staging / "text.pdf").string(),
                                    (home.staging / "text.txt").string()))
                .first,
            0);

  // Out of its reach (as from another mount namespace) the first does not take the
  // launch, and the second does not start.
  fs::rename(socket, home.staging / "away.sock");
  auto unreached = run_program("", without_runtime_folder);
  fs::rename(home.staging / "away.sock", socket);
  EXPECT_EQ(unreached.first, 101) << unreached.second;
  EXPECT_EQ(unreached.second, "Brelvano Voravez could not start: the running instance did not take the launch\n");

  EXPECT_TRUE(first.running());
  std::multiset<std::string> expected(keys.begin(), keys.end());
  EXPECT_EQ(received_keys(service), expected) << "a document went up twice";
}

TEST(Desktop, RegistersItsEntriesOnceAndTheSchemeOpensThem) {
  fs::path applications = data_home() / "applications";
  std::vector<fs::path> files = {applications / "live.brelvano.connect.desktop",
                                 applications / "live.brelvano.connect-link.desktop", config_home() / "mimeapps.list",
                                 applications / "mimeinfo.cache"};
  // A PDF viewer the desktop uses, chosen by nobody: it stays the viewer.
  testing::write_file(applications / "viewer.desktop",
                      "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %F\nMimeType=application/pdf;\n");
  testing::write_file(applications / "mimeinfo.cache", "[MIME Cache]\napplication/pdf=viewer.desktop;\n");
  start_at_login_and_end();
  std::string quoted = fmt::format("\"{}\"", BRELVANO_EXECUTABLE);
  EXPECT_NE(testing::read_file(files[0]).find("\nExec=" + quoted + " %F\n"), std::string::npos);
  EXPECT_NE(testing::read_file(files[1]).find("\nExec=" + quoted + " %u\n"), std::string::npos);
  EXPECT_NE(testing::read_file(files[2]).find("x-scheme-handler/brelvano-connect=live.brelvano.connect-link.desktop;"),
            std::string::npos);
  EXPECT_NE(testing::read_file(files[2]).find("application/pdf=viewer.desktop;"), std::string::npos);

  std::vector<std::pair<fs::file_time_type, ino_t>> written;
  for (const auto& file : files) {
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    written.emplace_back(fs::last_write_time(file), info.st_ino);
  }
  start_at_login_and_end();
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat info{};
    ASSERT_EQ(::stat(files[i].c_str(), &info), 0);
    EXPECT_EQ(fs::last_write_time(files[i]), written[i].first) << files[i] << " was written again";
    EXPECT_EQ(info.st_ino, written[i].second) << files[i] << " was replaced";
  }
  EXPECT_FALSE(fs::exists(config_home() / "autostart" / "live.brelvano.connect.desktop"))
      << "autostart is off: no entry";

  // The desktop's own look-up finds the handler of the scheme and the offer for PDFs.
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("brelvano-connect");
  ASSERT_TRUE(handler);
  EXPECT_STREQ(g_app_info_get_id(handler), "live.brelvano.connect-link.desktop");
  g_object_unref(handler);
  GList* offered = g_app_info_get_all_for_type("application/pdf");
  bool listed = false;
  for (GList* app = offered; app; app = app->next)
    listed = listed || g_strcmp0(g_app_info_get_id(G_APP_INFO(app->data)), "live.brelvano.connect.desktop") == 0;
  g_list_free_full(offered, g_object_unref);
  EXPECT_TRUE(listed);
  GAppInfo* viewer = g_app_info_get_default_for_type("application/pdf", FALSE);
  ASSERT_TRUE(viewer);
  EXPECT_STREQ(g_app_info_get_id(viewer), "viewer.desktop");
  g_object_unref(viewer);
}

TEST(Desktop, AuxiliaryModesWithoutTheirPathsEndWith64AndOnlyTheProbeSaysWhy) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--extract-text", ""},
      {"--extract-text /nonexistent.pdf", ""},
      {"--probe-auftrag", "usage: brelvano-connect --probe-auftrag OUT [--soak N [--pace MS]]\n"},
      {"--fork-server", ""},
  };
  for (const auto& [args, said] : cases) {
    auto [code, output] = run_program(args);
    EXPECT_EQ(code, 64) << args;
    EXPECT_EQ(output, said) << args;
  }
}

// The program file an update replaces: set for the child run of this suite that plays
// the old program.
constexpr const char* INSTALL_CHILD = "BRELVANO_TEST_INSTALL_INTO";

// The new program: a launcher of the built one (a few bytes to stage, check and
// write instead of the whole sanitised build).
std::string new_program() { return fmt::format("#!/bin/sh\nexec '{}' \"$@\"\n", BRELVANO_EXECUTABLE); }

// The old program's part: it has the new program staged, installs it and restarts
// into it as the shell does. Runs only as that child.
TEST(Desktop, InstallingChild) {
  const char* program = std::getenv(INSTALL_CHILD);
  if (!program) GTEST_SKIP() << "only run by AnUpdateReplacesTheProgramAndStartsItHidden";
  testing::TestCore t(app_data_folder());
  t.core->program_file = program;
  std::string package = new_program();
  testing::write_file(app_data_folder() / "update.bin", package);
  UpdateOffer offer{std::string(APP_VERSION), std::nullopt, std::nullopt, "https://example.invalid/p", ""};
  *t.core->staged_update.lock() = StagedUpdate{offer, sha256_hex(package)};
  set_update_state(*t.core, UpdateState::ready, offer.version);
  std::optional<bool> restarted;
  auto install = [](std::shared_ptr<Core> core, std::optional<bool>* out) -> Task<> {
    out->emplace(co_await install_when_quiet(core));
  };
  t.run(install(t.core, &restarted));
  ASSERT_EQ(t.app->restarts(), std::vector<fs::path>{program});
  FAIL() << exec_program(program);
}

TEST(Desktop, AnUpdateReplacesTheProgramAndStartsItHidden) {
  testing::TempDir dir;
  fs::path program = dir / "bin" / "brelvano-connect";
  fs::create_directories(program.parent_path());
  fs::copy_file(BRELVANO_EXECUTABLE, program);
  struct stat old_file {};
  ASSERT_EQ(::stat(program.c_str(), &old_file), 0);
  fs::path log = app_log_folder() / "connect.log";
  std::size_t starts = occurrences(testing::read_file(log), "Brelvano Voravez 1.1.7 started\n");

  // No service: the new program must not reach out while the test looks at it.
  testing::ScopedEnv service("BRELVANO_CONNECT_API", "http://127.0.0.1:9");
  testing::ScopedEnv child(INSTALL_CHILD, program.string());
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=Desktop.InstallingChild";
  std::vector<char*> argv{self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);

  ASSERT_TRUE(wait_for([&] { return occurrences(testing::read_file(log), "Brelvano Voravez 1.1.7 started\n") > starts; }, 60s))
      << testing::read_file(log);
  // The same process now runs the new program.
  EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/exe", pid)), fs::path(BRELVANO_EXECUTABLE));
  EXPECT_EQ(testing::read_file(program), new_program());
  struct stat new_file {};
  ASSERT_EQ(::stat(program.c_str(), &new_file), 0);
  EXPECT_NE(new_file.st_ino, old_file.st_ino);
  EXPECT_EQ(new_file.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(app_data_folder() / "update.bin"));

  // The start clears the hidden restart and settles the version that was installing.
  auto settled = [&] {
    auto settings = rec::parse<Settings>(testing::read_file(app_data_folder() / "settings.json"));
    return settings && !settings->resume_hidden && !settings->installing_update && !settings->failed_update;
  };
  EXPECT_TRUE(wait_for(settled, 20s)) << testing::read_file(app_data_folder() / "settings.json");

  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  EXPECT_FALSE(wait_for([&] { return find_window(display, DefaultRootWindow(display), "Brelvano Voravez") != 0; }, 3s))
      << "the restart after the update opened a window";
  XCloseDisplay(display);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, &status, 0);
}

// The program paired with the loopback service and started as at login, in a home and
// data folder of its own with Downloads watched, on a clock ten times as fast (so its
// tries again come after 1.5 s, 3 s, ...).
constexpr double DOCUMENTS_CLOCK_SCALE = 0.1;

class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    home.set_env("XDG_DATA_HOME", (home.root / "share").string());
    home.set_env("XDG_STATE_HOME", (home.root / "state").string());
    home.set_env("BRELVANO_CONNECT_API", service.base_url());
    home.set_env("no_proxy", "127.0.0.1,localhost");
    home.set_env("BRELVANO_TEST_CLOCK_SCALE", fmt::format("{}", DOCUMENTS_CLOCK_SCALE));
    data = app_data_folder();
    fs::create_directories(data);
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "--- the program's log\n" << log_text();
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    if (mounted) ::umount2(data.c_str(), MNT_DETACH);
  }

  void start() {
    write_paired_data_folder(data, service);
    pid = start_program({"--autostart"});
    auto started = [&] { return log_text().find("started at login\n") != std::string::npos; };
    ASSERT_TRUE(wait_for(started, 60s)) << log_text();
  }

  std::string log_text() { return testing::read_file(app_log_folder() / "connect.log"); }

  // A booking of the agency saved into Downloads; its document key.
  std::string drop_booking() { return brelvano::drop_booking(home, ++dropped); }

  std::set<std::string> received() {
    auto keys = received_keys(service);
    return {keys.begin(), keys.end()};
  }

  // The program's extraction server: its one child that runs its own file while no
  // document is being checked.
  pid_t extraction_server() {
    pid_t found = -1;
    wait_for([&] {
      std::vector<pid_t> servers;
      std::error_code ec;
      for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        std::istringstream children(testing::read_file(task.path() / "children"));
        for (pid_t child = 0; children >> child;) {
          if (fs::read_symlink(fmt::format("/proc/{}/exe", child), ec) == fs::path(BRELVANO_EXECUTABLE))
            servers.push_back(child);
        }
      }
      found = servers.size() == 1 ? servers[0] : -1;
      return found > 0;
    }, 30s);
    return found;
  }

  std::size_t count_in_log(const std::string& part) { return occurrences(log_text(), part); }

  testing::TemporaryHome home;
  testing::TestService service;
  fs::path data;
  pid_t pid = -1;
  bool mounted = false;
  int dropped = 0;
};

TEST_F(Documents, ArriveThoughTheExtractionServerIsKilledOrStopped) {
  start();
  std::set<std::string> sent;
  for (int signal : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(signal == SIGKILL ? "killed" : "stopped");
    pid_t server = extraction_server();
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, signal), 0);
    for (int i = 0; i < 3; ++i) sent.insert(drop_booking());
    EXPECT_TRUE(wait_for([&] { return received() == sent; }, 120s)) << received().size() << " of " << sent.size();
    EXPECT_TRUE(wait_for([&] { return !fs::exists(fmt::format("/proc/{}", server)); }, 10s))
        << "the old server is left as a zombie";
  }
  EXPECT_EQ(count_in_log("[WARN] the fork server "), 2u);
  EXPECT_EQ(count_in_log("not a booking document"), 0u);
  auto skipped = rec::parse<std::vector<SkippedItem>>(testing::read_file(data / "skipped.json"));
  EXPECT_TRUE(!skipped || skipped->empty());
}

TEST_F(Documents, ArriveOnceTheFullDataDiskHasRoomAgain) {
  if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0)
    GTEST_SKIP() << "no disk of its own for the data folder: " << std::strerror(errno);
  mounted = true;
  start();
  // Everything the disk can take, to the last byte.
  int filler = ::open((data / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(filler, 0);
  std::string block(1 << 20, 'x');
  for (std::size_t size = block.size(); size > 0;)
    if (::write(filler, block.data(), size) < 0) size /= 2;
  ::close(filler);
  std::set<std::string> sent;
  for (int i = 0; i < 3; ++i) sent.insert(drop_booking());
  ASSERT_TRUE(wait_for([&] { return count_in_log("not taken in from") >= 3; }, 60s));
  EXPECT_TRUE(received().empty());

  fs::remove(data / "filler");
  EXPECT_TRUE(wait_for([&] { return received() == sent; }, 120s)) << received().size() << " of " << sent.size();
  auto skipped = rec::parse<std::vector<SkippedItem>>(testing::read_file(data / "skipped.json"));
  EXPECT_TRUE(!skipped || skipped->empty());
}

// The service reads one document and closes the connection unanswered, every time,
// while it answers the status poll: in two minutes that one goes up a handful of
// times (at 0, 15, 45 and 105 s), the others arrive, and the log stays short. It once
// went up again each time the poll found the service back, until its next try was an
// hour out.
TEST_F(Documents, OneTheServiceDropsWaitsItsTurnAndTheOthersArrive) {
  service.with_state([](testing::ServiceState& state) { state.dropped_documents.insert("Reise 1.pdf"); });
  start();
  std::size_t logged = log_text().size();
  drop_booking();
  std::set<std::string> sent;
  for (int i = 0; i < 3; ++i) sent.insert(drop_booking());
  auto tries = [&] {
    std::size_t count = 0;
    for (const auto& request : service.requests("POST", testing::api("/documents")))
      if (const auto* name = request.part("fileName"); name && name->data == "Reise 1.pdf") ++count;
    return count;
  };
  ASSERT_TRUE(wait_for([&] { return tries() > 0; }, 60s));
  auto first = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for([&] { return received() == sent; }, 60s)) << received().size() << " of " << sent.size();
  std::this_thread::sleep_until(first + 12s);  // two minutes of the program's time
  EXPECT_LE(tries(), 5u);
  EXPECT_LE(occurrences(log_text().substr(logged), "\n"), 45u);
}

// Twenty-four documents queued from the last run, twenty of which the service reads
// and drops unanswered, every time: each dropped upload makes the service count as
// unreachable and the next poll finds it back, yet no document goes up again before
// its retry time (in two and a half minutes at 0, 15, 45 and 105 s), and the other
// four arrive. They once came in bursts, one document several times a second.
TEST_F(Documents, ManyTheServiceDropsEachKeepTheirRetryTimes) {
  std::vector<QueueItem> queue;
  std::set<std::string> taken;
  fs::create_directories(data / "outbox");
  for (int number = 1; number <= 24; ++number) {
    std::string bytes = testing::pdf_bytes(testing::BOOKING_PAGES, number);
    std::string key = sha256_hex(bytes);
    testing::write_file(data / "outbox" / (key + ".pdf"), bytes);
    std::string name = fmt::format("Reise {}.pdf", number);
    queue.push_back({fmt::format("item-{}", number), key, name, "downloads", "2025-03-14T09:26:53Z", key + ".pdf"});
    queue.back().file_time = number;
    if (number % 6 == 0)
      taken.insert(key);
    else
      service.with_state([&](testing::ServiceState& state) { state.dropped_documents.insert(name); });
  }
  testing::write_file(data / "queue.json", rec::to_pretty(queue));
  start();
  auto uploads = [&] { return service.requests("POST", testing::api("/documents")); };
  ASSERT_TRUE(wait_for([&] { return !uploads().empty(); }, 60s));
  auto first = uploads().front().received;
  EXPECT_TRUE(wait_for([&] { return received() == taken; }, 60s)) << received().size() << " of " << taken.size();
  std::this_thread::sleep_until(first + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            150s * DOCUMENTS_CLOCK_SCALE));
  auto times = testing::upload_times(uploads(), first, DOCUMENTS_CLOCK_SCALE);
  EXPECT_EQ(testing::retry_schedule_breaks(times), std::vector<std::string>{});
  EXPECT_EQ(times.size(), 24u) << "every document went up";
}

// Ends a program started here: asked first, killed when it does not end.
void end_program(pid_t pid) {
  int status = 0;
  ::kill(pid, SIGTERM);
  if (wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s)) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// The queue as queue.json holds it; none while the file does not read as a queue.
std::optional<std::vector<QueueItem>> stored_queue(const fs::path& data) {
  auto queue = rec::parse<std::vector<QueueItem>>(testing::read_file(data / "queue.json"));
  if (!queue) return std::nullopt;
  return std::move(*queue);
}

std::size_t queued_count(const fs::path& data) { return stored_queue(data).value_or(std::vector<QueueItem>{}).size(); }

// Three documents queued while the service was away, then queue.json garbled: the
// next start kept their copies with nothing naming them, and the start after that
// deleted them, while the seen documents kept the Downloads folder from giving them
// again. The program here has a home of its own, paired, with Downloads watched.
TEST(Desktop, DocumentsOfAGarbledQueueArriveAfterTwoRestarts) {
  testing::TemporaryHome home;
  home.set_env("XDG_DATA_HOME", (home.home / ".local" / "share").string());
  home.set_env("XDG_STATE_HOME", (home.home / ".local" / "state").string());
  testing::TestService service;
  testing::ScopedEnv api("BRELVANO_CONNECT_API", service.base_url());
  testing::ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
  fs::path data = app_data_folder();
  fs::path log = app_log_folder() / "connect.log";
  write_paired_data_folder(data, service);
  auto report = [&] {
    return fmt::format("--- the program's log\n{}--- queue.json\n{}", testing::read_file(log),
                       testing::read_file(data / "queue.json"));
  };

  // Away: every request is dropped.
  service.set_unreachable(true);
  pid_t first = start_program({"--autostart"});
  std::vector<std::string> keys;
  for (int i = 1; i <= 3; ++i) keys.push_back(drop_booking(home, i));
  // Queued, with their activity entries written (after queue.json and seen.json).
  auto listed = [&] {
    auto activity = rec::parse<std::deque<ActivityItem>>(testing::read_file(data / "activity.json"));
    return activity && activity->size() == 3;
  };
  bool queued = wait_for([&] { return queued_count(data) == 3 && listed(); }, 90s);
  end_program(first);
  ASSERT_TRUE(queued) << report();

  testing::write_file(data / "queue.json", "{garbage");
  // Back, but it takes each document in and never answers, so that this run's tries
  // leave the documents due for the next one.
  service.set_unreachable(false);
  service.script("POST", testing::api("/documents"), testing::Reply::empty(200).after(std::chrono::hours(1)), 0);
  pid_t second = start_program({"--autostart"});
  bool requeued = wait_for([&] { return queued_count(data) == 3; }, 60s);
  end_program(second);
  EXPECT_TRUE(requeued) << report();

  service.clear_scripts();
  pid_t third = start_program({"--autostart"});
  // The entries of the first run show what became of their documents (an entry is
  // written after its item left queue.json); none stays "queued", none is added.
  auto settled = [&] {
    auto activity = rec::parse<std::deque<ActivityItem>>(testing::read_file(data / "activity.json"));
    return received_keys(service).size() >= 3 && stored_queue(data) == std::vector<QueueItem>{} && activity &&
           activity->size() == 3 &&
           std::all_of(activity->begin(), activity->end(),
                       [](const ActivityItem& entry) { return entry.status == TransferStatus::created; });
  };
  bool arrived = wait_for(settled, 60s);
  EXPECT_EQ(received_keys(service), std::multiset<std::string>(keys.begin(), keys.end())) << "each document once";
  EXPECT_TRUE(wait_for([&] { return fs::is_empty(data / "outbox"); }, 20s));
  end_program(third);
  EXPECT_TRUE(arrived) << report() << "--- activity.json\n" << testing::read_file(data / "activity.json");
}

}  // namespace
}  // namespace brelvano
