#include "app/open_with.hpp"

#include <fmt/format.h>

#include "app/assets.hpp"
#include "app/context.hpp"
#include "platform/desktop_entries.hpp"
#include "platform/known_folders.hpp"

namespace brelvano {
namespace {

constexpr std::string_view ICON_ASSET = "/assets/app-icon.png";

std::filesystem::path icon_path() {
  return data_home() / "icons" / "hicolor" / "256x256" / "apps" / fmt::format("{}.png", IDENTIFIER);
}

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
  if (auto written = write_entry(link_entry_id(), link_entry(program)); !written) return written;
  auto current = read_entry_file(mimeapps_file());
  if (!current) return std::unexpected(current.error());
  auto changed = with_default_application(current->value_or(""), LINK_MIME_TYPE, link_entry_id());
  if (!changed) return std::unexpected(fmt::format("mimeapps.list: {}", changed.error()));
  if (!*changed) return {};
  auto written = update_file(mimeapps_file(), **changed);
  if (!written) return std::unexpected(written.error());
  return {};
}

std::expected<void, std::string> register_open_with(const std::filesystem::path& program) {
  if (auto written = write_entry(open_with_entry_id(), open_with_entry(program)); !written) return written;
  auto icon = asset_bytes(embedded_assets(), ICON_ASSET);
  if (!icon) return std::unexpected(icon.error());
  auto written = update_file(icon_path(), *icon);
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace brelvano
