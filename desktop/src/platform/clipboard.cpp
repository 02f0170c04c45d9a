/*
 * Puts text on the GTK CLIPBOARD selection: it builds a table of every text target, takes the
 * selection with a heap copy of the text that the get callback serves and the clear callback
 * frees, then marks the content storable so a clipboard manager may keep it.
 */
#include "platform/clipboard.hpp"

#include <gtk/gtk.h>

namespace brelvano {
namespace {

class GtkTextClipboard final : public Clipboard {
 public:
  std::expected<void, std::string> set_text(std::string_view text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return std::unexpected(std::string("there is no clipboard"));
    // The list of every text target GTK knows becomes a table of `count` entries, the form
    // gtk_clipboard_set_with_data takes; the table is freed once the call has read it.
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // Unlike gtk_clipboard_set_text, this tells whether the selection was taken.
    auto* owned = new std::string(text);
    gboolean taken = gtk_clipboard_set_with_data(
        clipboard, targets, static_cast<guint>(count),
        [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
          const auto& value = *static_cast<std::string*>(data);
          gtk_selection_data_set_text(selection, value.data(), static_cast<gint>(value.size()));
        },
        [](GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }, owned);
    gtk_target_table_free(targets, count);
    // When setting the data fails, GTK ignores the callbacks, so the clear callback never frees
    // this copy and it is deleted here.
    if (!taken) {
      delete owned;
      return std::unexpected(std::string("the clipboard could not be taken over"));
    }
    // No target list means every offered form may be stored.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
  }
};

}  // namespace

std::shared_ptr<Clipboard> gtk_text_clipboard() { return std::make_shared<GtkTextClipboard>(); }

}  // namespace brelvano
