// A watched home whose program uploads to a loopback service.
#pragma once

#include <string>
#include <vector>

#include "test_service.hpp"
#include "watched_home.hpp"

namespace brelvano::testing {

// The service, the program pointed at it and paired with it; the queue is served once
// the test says so (WatchedHome::serve_queue).
struct ServedHome {
  explicit ServedHome(double clock_scale = 0.05, bool watching = true);
  // The keys of the documents the service received, once per arrival.
  std::vector<std::string> received();

  TestService service;
  ScopedEnv api;
  ScopedEnv no_proxy{"no_proxy", "127.0.0.1,localhost"};
  WatchedHome home;
};

}  // namespace brelvano::testing
