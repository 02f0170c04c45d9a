/*
 * Pumps the GLib default main context from the test thread: one helper polls until a condition
 * holds or a time limit passes, the other starts an asynchronous JavaScript call in a WebKit view
 * and pumps until its callback has stored the result as JSON text.
 */
#include "web_page.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace brelvano::testing {

bool run_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The condition is checked before the deadline, so a condition that already holds returns true
    // even when the time is up.
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Dispatches every ready source without blocking; the short sleep after it keeps the polling
    // from spinning the CPU.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

nlohmann::json evaluate_in_page(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string json;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* async, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
        if (value) {
          gchar* json = jsc_value_to_json(value, 0);
          // A null JSON string from the engine is stored as JSON null.
          r->json = json ? json : "null";
          g_free(json);
          g_object_unref(value);
        } else {
          r->json = nlohmann::json{{"scriptError", error ? error->message : "?"}}.dump();
          if (error) g_error_free(error);
        }
        r->done = true;
      },
      &result);
  EXPECT_TRUE(run_main_loop_until([&] { return result.done; }));
  // Parsing with exceptions off gives a discarded value instead of throwing when the text is not
  // JSON, for instance when the limit passed first and the text stayed empty.
  return nlohmann::json::parse(result.json, nullptr, false);
}

}  // namespace brelvano::testing
