// A picture of what an X11 window shows, for test artifacts and `make demo`.
// Include it after GoogleTest: Xlib's macros (None, Status) clash with its names.
#pragma once

#include <filesystem>

#include <X11/Xlib.h>

namespace brelvano::testing {

// Writes the window's pixels as a PNG; false when the window cannot be read (or its
// pixels are not 32 bits wide) or the file cannot be written.
bool save_window_png(Display* display, Window window, const std::filesystem::path& path);

// Whether the window shows dark pixels (a page's text), not only its background.
bool shows_text(Display* display, Window window);

}  // namespace brelvano::testing
