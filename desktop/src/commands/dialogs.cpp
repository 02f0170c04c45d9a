/*
 * Shows a file dialog on the main thread and carries its answer back to the waiting coroutine
 * through a one-shot channel; also turns chosen URIs into local paths.
 */
#include "commands/dialogs.hpp"

#include <glib.h>

#include "runtime/oneshot.hpp"

namespace brelvano {

Task<DialogAnswer> ask_dialog(std::shared_ptr<AppHandle> app, FileDialog dialog) {
  auto [sender, receiver] = make_oneshot<DialogAnswer>();
  auto answer_to = std::make_shared<OneshotSender<DialogAnswer>>(std::move(sender));
  auto show = [app, dialog, answer_to] {
    FileDialog shown = dialog;
    if (app->window_exists("main")) shown.owner = "main";
    app->show_dialog(std::move(shown), [answer_to](DialogAnswer answer) { answer_to->send(std::move(answer)); });
  };
  // A closure the loop drops unrun closes the channel: that counts as cancelled.
  if (!app->run_on_main_thread(std::move(show))) co_return std::nullopt;
  // Dropping this reference leaves the sender only with the closure and callback, so the channel
  // closes if they are dropped without an answer.
  answer_to.reset();
  auto answer = co_await receiver.receive_for(std::nullopt);
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

std::optional<std::filesystem::path> local_path(std::string_view uri) {
  gchar* file = g_filename_from_uri(std::string(uri).c_str(), nullptr, nullptr);
  // g_filename_from_uri gives null for a URI that is no local file; the returned string is freed
  // once the path is built.
  if (!file) return std::nullopt;
  std::filesystem::path path(file);
  g_free(file);
  return path;
}

}  // namespace brelvano
