// Writes the PDFs the text extraction is timed on:
//   make-bench-pdf OUTPUT PAGES          PAGES pages of a travel booking's dense text
//   make-bench-pdf OUTPUT --image MIB    one page of that text above a photo-like image
//                                        of about MIB MiB (noise, which no compression
//                                        shrinks), the size of a scanned document
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>

#include "support/test_support.hpp"

namespace {

std::string booking_page(int page) {
  std::string text;
  for (int line = 1; line <= 26; ++line) {
    text += fmt::format("{:03}.{:02} Reisebestätigung Vorgang {} · Hinflug München – Palma\n", page, line,
                        100000 + page * 100 + line);
    text += fmt::format("Hotel Seeblick, Halbpension, Transfer · Tel. +49 (0) 89 123 456 {}\n", line % 10);
  }
  return text;
}

bool write_image_pdf(const char* path, int mib) {
  // Three bytes a pixel in the PDF: a square of side sqrt(MiB / 3).
  int side = static_cast<int>(std::sqrt(mib * 1024.0 * 1024.0 / 3));
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side);
  std::mt19937 noise(42);
  auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image));
  int stride = cairo_image_surface_get_stride(image) / 4;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) pixels[y * stride + x] = noise() & 0xffffff;
  cairo_surface_mark_dirty(image);

  constexpr double width = 595, height = 842;
  cairo_surface_t* surface = cairo_pdf_surface_create(path, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 9);
  std::string text = booking_page(1);
  double y = 40;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, y += 11) {
    cairo_move_to(cr, 40, y);
    cairo_show_text(cr, text.substr(start, end - start).c_str());
  }
  cairo_translate(cr, 40, y);
  cairo_scale(cr, 500.0 / side, 250.0 / side);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  bool written = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  cairo_surface_destroy(image);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[2]) == "--image") return write_image_pdf(argv[1], std::atoi(argv[3])) ? 0 : 1;
  if (argc != 3) {
    std::fputs("usage: make-bench-pdf OUTPUT PAGES | make-bench-pdf OUTPUT --image MIB\n", stderr);
    return 64;
  }
  std::vector<std::string> texts;
  for (int page = 1; page <= std::atoi(argv[2]); ++page) texts.push_back(booking_page(page));
  brelvano::testing::write_pdf(argv[1], texts);
  return 0;
}
