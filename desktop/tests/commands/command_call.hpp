// Calls a command the way the shell does and waits for its one answer, running what
// the command posts to the UI thread (its dialogs) meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "support/test_support.hpp"

namespace brelvano::testing {

struct Answer {
  bool ok = false;
  std::string json;      // the result's JSON text when ok
  nlohmann::json error;  // the rejection value otherwise
  std::string value() const { return ok ? json : "rejected: " + error.dump(); }
  std::string sentence() const { return ok ? "answered: " + json : error.get<std::string>(); }
};

inline std::optional<Answer> call_command(FakeApp& app, const std::shared_ptr<AppHandle>& handle, std::string name,
                                          nlohmann::json args = nlohmann::json::object(),
                                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto answer = std::make_shared<std::promise<Answer>>();
  auto done = answer->get_future();
  brelvano::Reply reply{[answer](std::string json) { answer->set_value(Answer{true, std::move(json), {}}); },
              [answer](nlohmann::json error) { answer->set_value(Answer{false, {}, std::move(error)}); }};
  if (!invoke_handler(command_table(), handle, CommandCall{std::move(name), std::move(args), "main"}, reply))
    return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    app.run_posted();
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no answer in time";
      return std::nullopt;
    }
  }
  return done.get();
}

inline Answer call(TestCore& t, std::string name, nlohmann::json args = nlohmann::json::object()) {
  auto answer = call_command(*t.app, t.app, name, std::move(args));
  if (!answer) return Answer{false, {}, nlohmann::json("not handled: " + name)};
  return *answer;
}

}  // namespace brelvano::testing
