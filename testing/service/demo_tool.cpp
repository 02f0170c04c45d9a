// The two files `make demo` needs besides the service:
//
//   brelvano-demo-tool pdf OUT.pdf            a booking confirmation of the service's
//                                             agency, as the program accepts it from
//                                             the Downloads folder
//   brelvano-demo-tool screenshot OUT.png     what the X display ($DISPLAY) shows
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "pdf_writer.hpp"
#include "window_picture.hpp"

namespace {

int usage() {
  std::fputs("usage: brelvano-demo-tool pdf OUT.pdf | screenshot OUT.png\n", stderr);
  return 64;
}

int screenshot(const char* path) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("no X display (is DISPLAY set?)\n", stderr);
    return 1;
  }
  bool saved = brelvano::testing::save_window_png(display, DefaultRootWindow(display), path);
  XCloseDisplay(display);
  if (!saved) std::fprintf(stderr, "could not save the screen to %s\n", path);
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  std::string_view command = argv[1];
  try {
    if (command == "pdf") {
      brelvano::testing::write_pdf(argv[2], brelvano::testing::agency_booking());
      return 0;
    }
    if (command == "screenshot") return screenshot(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return usage();
}
