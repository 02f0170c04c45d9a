// Start-up of the desktop application: from exec to the main window drawn by its page,
// then the resident memory of the program (and of its page processes) once the window
// is closed, and the read calls the core process makes in an idle minute after that. Run through bench/first-frame, which gives it a display and a HOME, fresh
// (the setup page) or paired (the overview); FIRST_FRAME_HOME names which.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

Window find_window(Display* display, Window from, const char* title) {
  char* name = nullptr;
  if (XFetchName(display, from, &name) && name) {
    bool same = std::string(title) == name;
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

// Shown, and no longer the blank window: the page drew something (text, a line,
// anything but one flat colour), whichever page it is.
bool drawn(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!window || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return false;
  // Rows compared as bytes against the first pixel's (the screen is 24-bit, four
  // bytes a pixel).
  const int pixel = image->bits_per_pixel / 8;
  bool painted = false;
  for (int y = 0; y < image->height && !painted; ++y) {
    const char* row = image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
    for (int x = 0; x < image->width && !painted; ++x) painted = std::memcmp(row + x * pixel, image->data, 3) != 0;
  }
  XDestroyImage(image);
  return painted;
}

// One line of /proc/<pid>/status in MB ("VmRSS:", "RssAnon:").
double status_mb(int pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  return 0;
}

double rss_mb(int pid) { return status_mb(pid, "VmRSS:"); }

// Read system calls of the whole process so far (all its threads).
double read_calls(int pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string line;
  while (std::getline(io, line))
    if (line.rfind("syscr:", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

std::vector<int> children_of(int pid) {
  std::vector<int> found;
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  int child = 0;
  while (list >> child) {
    found.push_back(child);
    for (int grandchild : children_of(child)) found.push_back(grandchild);
  }
  return found;
}

void close_window(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

void FirstFrame(benchmark::State& state) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    state.SkipWithError("no display");
    return;
  }
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const char* program = std::getenv("BRELVANO_PROGRAM");
  double core_mb = 0, core_anon_mb = 0, pages_mb = 0, reads_per_minute = 0;
  std::vector<double> seconds;
  bool first = true;
  for (auto _ : state) {
    char* argv[] = {const_cast<char*>(program), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start the program");
      break;
    }
    Window window = 0;
    while (!drawn(display, window = find_window(display, DefaultRootWindow(display), "Brelvano Voravez")))
      std::this_thread::sleep_for(2ms);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetIterationTime(seconds.back());
    std::fprintf(stderr, "launch: %.3f s\n", seconds.back());

    close_window(display, window);
    std::this_thread::sleep_for(3s);  // the page process ends, memory settles
    core_mb = rss_mb(pid);
    core_anon_mb = status_mb(pid, "RssAnon:");
    pages_mb = 0;
    for (int child : children_of(pid)) pages_mb += rss_mb(child);
    if (first) {
      // Idle with the window closed: what the core process still reads on its own.
      double before = read_calls(pid);
      std::this_thread::sleep_for(60s);
      reads_per_minute = read_calls(pid) - before;
      first = false;
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  // The mean of a few launches follows one slow outlier; the median does not.
  if (!seconds.empty()) {
    std::sort(seconds.begin(), seconds.end());
    state.counters["first_frame_median_ms"] = seconds[seconds.size() / 2] * 1000;
  }
  state.counters["core_rss_mb_window_closed"] = core_mb;
  state.counters["core_anon_mb_window_closed"] = core_anon_mb;
  state.counters["web_processes_rss_mb"] = pages_mb;
  state.counters["core_reads_per_min_idle"] = reads_per_minute;
  XCloseDisplay(display);
}

const int registered = [] {
  const char* home = std::getenv("FIRST_FRAME_HOME");
  benchmark::RegisterBenchmark((std::string("FirstFrame/") + (home ? home : "fresh")).c_str(), FirstFrame)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
