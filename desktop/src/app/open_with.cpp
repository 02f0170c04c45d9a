/*
 * Writes the desktop entries, the icon and the MIME lists that register the program for its link
 * scheme and as a PDF opener. Files are read with read_entry_file and written with update_file.
 * edit_file runs a text transform that answers with a new text, with nothing (no change) or with
 * an error, and it writes only a new text. Both register functions stop at the first failure and
 * return its message, so files written before that step stay written.
 */
#include "app/open_with.hpp"

#include <functional>

#include <fmt/format.h>

#include "app/assets.hpp"
#include "app/context.hpp"
#include "platform/desktop_entries.hpp"
#include "platform/known_folders.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

constexpr std::string_view ICON_ASSET = "/assets/app-icon.png";

std::filesystem::path icon_path() {
  // The icon is named after IDENTIFIER, the same name the program's entry gives as Icon.
  return data_home() / "icons" / "hicolor" / "256x256" / "apps" / fmt::format("{}.png", IDENTIFIER);
}

// One edit of a key file that may not exist yet, written only when it changed.
std::expected<void, std::string> edit_file(
    const std::filesystem::path& path,
    const std::function<std::expected<std::optional<std::string>, std::string>(std::string_view)>& edit) {
  // A file that is not there reads as empty text, so the edit starts from nothing.
  auto current = read_entry_file(path);
  if (!current) return std::unexpected(current.error());
  auto changed = edit(current->value_or(""));
  if (!changed) return std::unexpected(fmt::format("{}: {}", file_name_string(path), changed.error()));
  // An empty optional from the edit means the text is already right, so nothing is written.
  if (!*changed) return {};
  auto written = update_file(path, **changed);
  if (!written) return std::unexpected(written.error());
  return {};
}

std::expected<void, std::string> list_for_type(std::string_view type, const std::string& id) {
  return edit_file(mime_cache_file(), [&](std::string_view cache) { return with_cached_type(cache, type, id); });
}

std::expected<void, std::string> make_default(std::string_view type, const std::string& id) {
  return edit_file(mimeapps_file(), [&](std::string_view list) { return with_default_application(list, type, id); });
}

// Takes the entry text as an expected, so a failure to build it passes through unchanged.
std::expected<void, std::string> write_entry(const std::string& id, const std::expected<std::string, std::string>& text) {
  if (!text) return std::unexpected(text.error());
  auto written = update_file(applications_folder() / id, *text);
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace

std::string open_with_entry_id() { return fmt::format("{}.desktop", IDENTIFIER); }

std::string link_entry_id() { return fmt::format("{}-link.desktop", IDENTIFIER); }

std::expected<std::string, std::string> link_entry(const std::filesystem::path& program) {
  auto exec = exec_argument(program);
  // A program path that cannot be made into an Exec argument fails the whole entry.
  if (!exec) return exec;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={};\n",
      PRODUCT_NAME, *exec, LINK_MIME_TYPE);
}

std::expected<std::string, std::string> open_with_entry(const std::filesystem::path& program) {
  auto exec = exec_argument(program);
  if (!exec) return exec;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} %F\n"
      "Icon={}\n"
      "Terminal=false\n"
      "Categories=Office;\n"
      "MimeType=application/pdf;\n",
      PRODUCT_NAME, *exec, IDENTIFIER);
}

std::expected<void, std::string> register_link_scheme(const std::filesystem::path& program) {
  // The entry, the cache listing and the default are written in this order; a failure stops the
  // rest.
  if (auto written = write_entry(link_entry_id(), link_entry(program)); !written) return written;
  if (auto listed = list_for_type(LINK_MIME_TYPE, link_entry_id()); !listed) return listed;
  return make_default(LINK_MIME_TYPE, link_entry_id());
}

std::expected<void, std::string> register_open_with(const std::filesystem::path& program,
                                                    const std::optional<std::string>& pdf_handler) {
  if (auto written = write_entry(open_with_entry_id(), open_with_entry(program)); !written) return written;
  auto icon = asset_bytes(embedded_assets(), ICON_ASSET);
  if (!icon) return std::unexpected(icon.error());
  if (auto written = update_file(icon_path(), *icon); !written) return std::unexpected(written.error());

  auto mimeapps = read_entry_file(mimeapps_file());
  if (!mimeapps) return std::unexpected(mimeapps.error());
  // listed_default tells whether mimeapps.list already names a default for PDF files.
  auto listed = listed_default(mimeapps->value_or(""), PDF_MIME_TYPE);
  if (!listed) return std::unexpected(fmt::format("mimeapps.list: {}", listed.error()));
  // When none is named, the desktop's current handler is written as the default first, unless it
  // is this program's own entry. Only then is the entry listed for PDF, so listing it does not
  // make it the handler.
  if (!*listed && pdf_handler && *pdf_handler != open_with_entry_id()) {
    if (auto kept = make_default(PDF_MIME_TYPE, *pdf_handler); !kept) return kept;
  }
  return list_for_type(PDF_MIME_TYPE, open_with_entry_id());
}

}  // namespace brelvano
