// Start-up of the desktop application: from exec to the main window drawn by its page,
// then the resident memory of the program (and of its page processes) once the window
// is closed. Run through bench/first-frame, which gives it a display and a fresh HOME.
#include <benchmark/benchmark.h>

#include <chrono>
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

// Shown, with the page's dark heading on it.
bool drawn(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!window || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, std::min(attributes.height, 80), AllPlanes, ZPixmap);
  if (!image) return false;
  bool dark = false;
  for (int y = 0; y < image->height && !dark; ++y)
    for (int x = 0; x < image->width && !dark; ++x) dark = (XGetPixel(image, x, y) & 0xff) < 0x40;
  XDestroyImage(image);
  return dark;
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
  double core_mb = 0, core_anon_mb = 0, pages_mb = 0;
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
      std::this_thread::sleep_for(1ms);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    close_window(display, window);
    std::this_thread::sleep_for(3s);  // the page process ends, memory settles
    core_mb = rss_mb(pid);
    core_anon_mb = status_mb(pid, "RssAnon:");
    pages_mb = 0;
    for (int child : children_of(pid)) pages_mb += rss_mb(child);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  state.counters["core_rss_mb_window_closed"] = core_mb;
  state.counters["core_anon_mb_window_closed"] = core_anon_mb;
  state.counters["web_processes_rss_mb"] = pages_mb;
  XCloseDisplay(display);
}

BENCHMARK(FirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
