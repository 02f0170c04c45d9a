// The set-up every service suite shares: a loopback service, a Core pointed at it
// (through BRELVANO_CONNECT_API, as the program reads it), the captured log, and the
// check that no device token ever reaches connect.log.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>

#include "app/core.hpp"
#include "support/test_support.hpp"
#include "test_service.hpp"

namespace brelvano::testing {

inline const DeviceInfo TEST_DEVICE{"Rezeption-PC", "linux", "x86_64", "Debian GNU/Linux 12 (bookworm)", "1.1.7"};

template <class T>
Task<> store_result(Task<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

class ServiceFixture : public ::testing::Test {
 protected:
  TempDir dir;
  LogCapture log;
  TestService service;
  ScopedEnv api_env{"BRELVANO_CONNECT_API", service.base_url()};
  // A proxy of the developer's environment must not stand between the tests and the service.
  ScopedEnv no_proxy{"no_proxy", "127.0.0.1,localhost"};
  std::unique_ptr<TestCore> test;
  std::shared_ptr<Core> core;
  std::vector<std::string> secrets;  // texts besides the service's tokens that must never be logged
  bool keep_at_end = false;

  // A Core on the data folder "data" with the given clock scale.
  void start(double clock_scale = 1.0, std::shared_ptr<CredentialStore> credentials = nullptr) {
    start(std::make_shared<Clock>(clock_scale), std::move(credentials));
  }
  // The same on a given clock (one that goes on from another process's, say).
  void start(std::shared_ptr<Clock> clock, std::shared_ptr<CredentialStore> credentials = nullptr) {
    test.reset();
    test = std::make_unique<TestCore>(dir / "data", std::move(clock), "/proc", std::move(credentials));
    core = test->core;
    core->api.device = TEST_DEVICE;
  }

  // Pairs the Core with a token the service knows.
  std::string pair_with_service(std::string agency = "Reisebüro Sonnenschein") {
    std::string token = service.issue_token();
    test->pair(token, std::move(agency));
    return token;
  }

  // Starts a loop that never ends (the heartbeat). At the end of the test its Core
  // is kept aside with the stopped runtime, as the program keeps it until exit.
  void spawn_forever(std::string_view name, Task<> task) {
    core->runtime->spawn(name, std::move(task));
    keep_at_end = true;
  }

  template <class T>
  T await(Task<T> task) {
    std::optional<T> out;
    test->run(store_result(std::move(task), &out));
    return std::move(*out);
  }

  void TearDown() override {
    std::string text = log.text();
    auto tokens = service.tokens();
    tokens.insert(tokens.end(), secrets.begin(), secrets.end());
    for (const auto& token : tokens) EXPECT_EQ(text.find(token), std::string::npos) << "a token reached connect.log";
    // What was posted to the UI thread runs, as the shell would run it (a closure left
    // behind would keep the fake shell alive).
    if (test) test->app->run_posted();
    if (keep_at_end) {
      test->runtime->stop();
      kept_cores().push_back(core);
    }
    core.reset();
    test.reset();
  }
};

}  // namespace brelvano::testing
