// The executable itself (run under scripts/gui-test with a temporary HOME): the
// desktop application starts, logs, shows its main window from the asset table and
// keeps running when the window is closed; an update replaces it and starts it again
// without a window; the auxiliary modes stay silent.
#include <csignal>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// GoogleTest before Xlib, whose macros (None, Status) clash with its names.
#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/core.hpp"
#include "app/updater.hpp"
#include "platform/known_folders.hpp"
#include "platform/processes.hpp"
#include "support/sha256.hpp"
#include "support/test_support.hpp"

#include <gio/gio.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "window_picture.hpp"

extern char** environ;

namespace brelvano {
namespace {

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

// Runs the program to its end with its output captured; the exit code and output.
std::pair<int, std::string> run_program(const std::string& args) {
  testing::TempDir dir;
  int status = std::system(fmt::format("'{}' {} >'{}' 2>&1", BRELVANO_EXECUTABLE, args, (dir / "out").string()).c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_file(dir / "out")};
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

// Whether the window shows dark pixels (the page's heading) on its light background.
bool shows_text(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return false;
  bool dark = false;
  for (int y = 0; y < image->height && !dark; ++y)
    for (int x = 0; x < image->width && !dark; ++x) dark = (XGetPixel(image, x, y) & 0xff) < 0x40;
  XDestroyImage(image);
  return dark;
}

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
  EXPECT_TRUE(wait_for([&] { return shows_text(display, window); }, 20s)) << "the page was never drawn";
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

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The program started at login (no window), ended when the scope ends on every path:
// an instance left running would take the launches of the tests that follow.
class AtLogin {
 public:
  AtLogin() : before_(count_of(testing::read_file(log()), "started at login\n")), pid_(start_program({"--autostart"})) {}
  ~AtLogin() {
    int status = 0;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, &status, 0);
  }
  // Whether its setup has come through (a loaded machine may take long to start it).
  bool started() {
    return wait_for([&] { return count_of(testing::read_file(log()), "started at login\n") > before_; }, 60s);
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
  std::size_t starts = count_of(testing::read_file(log), "Brelvano Voravez 1.1.7 started\n");

  // No service: the new program must not reach out while the test looks at it.
  testing::ScopedEnv service("BRELVANO_CONNECT_API", "http://127.0.0.1:9");
  testing::ScopedEnv child(INSTALL_CHILD, program.string());
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=Desktop.InstallingChild";
  std::vector<char*> argv{self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);

  ASSERT_TRUE(wait_for([&] { return count_of(testing::read_file(log), "Brelvano Voravez 1.1.7 started\n") > starts; }, 60s))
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

}  // namespace
}  // namespace brelvano
