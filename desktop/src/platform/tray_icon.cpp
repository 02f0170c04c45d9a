#include "platform/tray_icon.hpp"

#include <map>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include "platform/desktop_entries.hpp"

namespace brelvano {
namespace {

class IndicatorTrayIcon final : public TrayIcon {
 public:
  struct Entry {
    IndicatorTrayIcon* owner = nullptr;
    GtkWidget* widget = nullptr;
    std::string id;
  };

  IndicatorTrayIcon(std::string id, std::string_view tooltip, TrayCallbacks callbacks)
      : id_(std::move(id)), callbacks_(std::move(callbacks)) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    indicator_ = app_indicator_new(id_.c_str(), icon_name(TrayLook::normal).c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    title_ = std::string(tooltip);
    app_indicator_set_title(indicator_, title_.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  ~IndicatorTrayIcon() override {
    for (auto& [item, entry] : entries_) g_signal_handlers_disconnect_by_data(entry->widget, entry.get());
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  void use_icon_folder(const std::filesystem::path& folder) {
    // Without a tray host the indicator falls back to a status icon, which looks for
    // its folder in the icon theme's search path and reads past the end of that list
    // when the folder is missing from it: so the folder goes there first.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder.c_str());
    app_indicator_set_icon_theme_path(indicator_, folder.c_str());
    app_indicator_set_icon_full(indicator_, icon_name(TrayLook::normal).c_str(), title_.c_str());
  }

  std::string icon_name(TrayLook look) const { return look == TrayLook::paused ? id_ + "-tray-paused" : id_ + "-tray"; }

  std::expected<TrayItem, std::string> insert(std::size_t position, const TrayEntry& entry) override {
    GtkWidget* widget = entry.separator ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_mnemonic(gtk_menu_label(entry.text).c_str());
    gtk_widget_set_sensitive(widget, entry.enabled);
    auto made = std::make_unique<Entry>(Entry{this, widget, entry.id});
    if (!entry.separator)
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* e = static_cast<Entry*>(data);
                         if (e->owner->callbacks_.menu) e->owner->callbacks_.menu(e->id);
                       }),
                       made.get());
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), widget, static_cast<gint>(position));
    gtk_widget_show(widget);
    if (entry.on_middle_click) app_indicator_set_secondary_activate_target(indicator_, widget);
    TrayItem item = next_++;
    entries_.emplace(item, std::move(made));
    return item;
  }

  std::expected<void, std::string> remove(TrayItem item) override {
    auto found = entries_.find(item);
    if (found == entries_.end()) return std::unexpected(fmt::format("no menu item {}", item));
    GtkWidget* widget = found->second->widget;
    if (app_indicator_get_secondary_activate_target(indicator_) == widget)
      app_indicator_set_secondary_activate_target(indicator_, nullptr);
    g_signal_handlers_disconnect_by_data(widget, found->second.get());
    gtk_widget_destroy(widget);
    entries_.erase(found);
    return {};
  }

  std::expected<void, std::string> set_text(TrayItem item, std::string_view text) override {
    auto widget = find(item);
    if (!widget) return std::unexpected(widget.error());
    gtk_menu_item_set_label(GTK_MENU_ITEM(*widget), gtk_menu_label(text).c_str());
    return {};
  }

  std::expected<void, std::string> set_enabled(TrayItem item, bool enabled) override {
    auto widget = find(item);
    if (!widget) return std::unexpected(widget.error());
    gtk_widget_set_sensitive(*widget, enabled);
    return {};
  }

  std::expected<void, std::string> set_look(TrayLook look) override {
    app_indicator_set_icon_full(indicator_, icon_name(look).c_str(), title_.c_str());
    return {};
  }

  std::expected<void, std::string> set_tooltip(std::string_view text) override {
    title_ = std::string(text);
    app_indicator_set_title(indicator_, title_.c_str());
    return {};
  }

 private:
  std::expected<GtkWidget*, std::string> find(TrayItem item) {
    auto found = entries_.find(item);
    if (found == entries_.end()) return std::unexpected(fmt::format("no menu item {}", item));
    return found->second->widget;
  }

  std::string id_;
  TrayCallbacks callbacks_;
  std::string title_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::map<TrayItem, std::unique_ptr<Entry>> entries_;
  TrayItem next_ = 1;
};

}  // namespace

std::expected<std::shared_ptr<TrayIcon>, std::string> indicator_tray_icon(std::string_view id,
                                                                         const std::filesystem::path& icon_folder,
                                                                         const TrayImages& images,
                                                                         std::string_view tooltip,
                                                                         TrayCallbacks callbacks) {
  auto icon = std::make_shared<IndicatorTrayIcon>(std::string(id), tooltip, std::move(callbacks));
  for (TrayLook look : {TrayLook::normal, TrayLook::paused}) {
    auto written = update_file(icon_folder / (icon->icon_name(look) + ".svg"),
                               look == TrayLook::paused ? images.paused : images.normal);
    if (!written) return std::unexpected(fmt::format("tray icon not written: {}", written.error()));
  }
  icon->use_icon_folder(icon_folder);
  return icon;
}

std::string gtk_menu_label(std::string_view text) {
  std::string label;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') ++i;
    if (text[i] == '_') label += '_';
    label += text[i];
  }
  return label;
}

}  // namespace brelvano
