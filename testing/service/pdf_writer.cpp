#include "pdf_writer.hpp"

#include <sstream>
#include <stdexcept>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace brelvano::testing {
namespace {

// fontconfig 2.14 loses buffers of its own while it reads its configuration when a path
// there is long (a home under a TMPDIR of 60 characters), and FcFini cannot give them
// back: not a leak of ours. The leak checker keeps only the innermost fontconfig frame
// of an allocation (the library has no frame pointers), so no suppression can name the
// loading; it is done here, before cairo would, with the checker looking away. What
// else goes through fontconfig is checked.
void load_font_configuration() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler configuration_loading;
#endif
  FcInit();
}

}  // namespace

void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages) {
  constexpr double width = 595, height = 842, margin = 56, size = 11, leading = 14;
  load_font_configuration();
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  for (const auto& page : pages) {
    double y = margin;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line); y += leading) {
      cairo_move_to(cr, margin, y);
      cairo_show_text(cr, line.c_str());
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  auto status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  // Cairo and fontconfig keep caches for the life of the process; drop them so the
  // leak checker sees only the program's own allocations.
  cairo_debug_reset_static_data();
  FcFini();
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("could not write the PDF");
}

std::vector<std::string> agency_booking(std::string_view title) {
  std::string named = title.empty() ? std::string() : "Dokument: " + std::string(title) + "\n";
  return {"Reisebüro Sonnenschein · Sonnenstraße 12 · 80331 München\n"
          "\n"
          "Buchungsbestätigung\n" +
          named +
          "Vorgangsnummer: 482913\n"
          "Reisende: Anna Muster, Jonas Muster\n"
          "\n"
          "Flug: Sa 13.06. München – Palma de Mallorca, ab 09:35 Uhr\n"
          "Hotel Seeblick, Doppelzimmer mit Halbpension, 7 Nächte\n"
          "Rückflug: Sa 20.06. Palma de Mallorca – München, ab 18:10 Uhr\n"
          "\n"
          "Gute Reise wünscht Ihr Reisebüro Sonnenschein"};
}

}  // namespace brelvano::testing
