// Driving a real WebKitGTK window from a test on the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace brelvano::testing {

// Runs the default main context until `done` holds; false when the limit passed first.
bool run_main_loop_until(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the body as an async function in the page and returns its (awaited) result as
// JSON; a script error comes back as {"scriptError": message}.
nlohmann::json evaluate_in_page(WebKitWebView* view, const std::string& body);

}  // namespace brelvano::testing
