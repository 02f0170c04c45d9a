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
#include <vector>

#include "pdf_writer.hpp"
#include "window_picture.hpp"

namespace {

// Accepted from Downloads: a booking marker, travel words, and the agency's name as
// the service's markers give it, which ties the document to this agency.
const std::vector<std::string> SAMPLE_BOOKING{
    "Reisebüro Sonnenschein · Sonnenstraße 12 · 80331 München\n"
    "\n"
    "Buchungsbestätigung\n"
    "Vorgangsnummer: 482913\n"
    "Reisende: Anna Muster, Jonas Muster\n"
    "\n"
    "Flug: Sa 13.06. München – Palma de Mallorca, ab 09:35 Uhr\n"
    "Hotel Seeblick, Doppelzimmer mit Halbpension, 7 Nächte\n"
    "Rückflug: Sa 20.06. Palma de Mallorca – München, ab 18:10 Uhr\n"
    "\n"
    "Gute Reise wünscht Ihr Reisebüro Sonnenschein"};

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
      brelvano::testing::write_pdf(argv[2], SAMPLE_BOOKING);
      return 0;
    }
    if (command == "screenshot") return screenshot(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return usage();
}
