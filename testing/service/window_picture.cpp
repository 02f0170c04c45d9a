/*
 * Reads an X11 window's whole image with XGetImage, then either writes it to a PNG through a cairo
 * surface laid over the same pixel memory, or scans it for a dark pixel. Both functions free the
 * image before returning, on success or failure.
 */
#include "window_picture.hpp"

#include <X11/Xutil.h>
#include <cairo.h>

namespace brelvano::testing {

bool save_window_png(Display* display, Window window, const std::filesystem::path& path) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return false;
  bool saved = false;
  // A 24-bit TrueColor screen keeps its pixels as cairo's RGB24 does.
  if (image->bits_per_pixel == 32) {
    // The surface borrows image->data, so it is destroyed before XDestroyImage frees that memory;
    // bytes_per_line is the stride because rows may be padded.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image->data),
                                                                   CAIRO_FORMAT_RGB24, image->width, image->height,
                                                                   image->bytes_per_line);
    saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
  }
  XDestroyImage(image);
  return saved;
}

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

}  // namespace brelvano::testing
