// The window manager's ping (_NET_WM_PING), kept per window: whether the window
// speaks it, which pings are out and since when one waits for its answer. No X11
// here: the connection tells it what arrived (answers, destroyed windows) and sends
// the pings it asks for, so the rules can be tried on a clock of a test's own.
//
// Window ids are reused: a window that was destroyed takes its pings with it, and a
// ping that stays unanswered is sent again with a new serial, so that an answer to
// any ping still out ends the wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "platform/foreign_windows.hpp"

namespace brelvano {

struct PingTimings {
  // A window that has not answered a ping for this long counts as hung.
  std::chrono::steady_clock::duration limit = std::chrono::seconds(5);
  // How soon an answered window is pinged again, and how often a window past the
  // limit is pinged anew.
  std::chrono::steady_clock::duration interval = std::chrono::seconds(1);
};

class WindowPings {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  explicit WindowPings(PingTimings timings) : timings_(timings) {}

  // Whether the window counts as hung at `now`. `speaks_ping` is asked whether the
  // window speaks the protocol when that is not known or has grown old; `send` sends
  // a ping with the serial given.
  bool is_hung(ForeignWindow window, Instant now, const std::function<bool()>& speaks_ping,
               const std::function<void(std::uint32_t)>& send);
  // An answer came back: it ends the wait when it answers any ping still out.
  void answered(ForeignWindow window, std::uint32_t serial, Instant now);
  // The window was destroyed: a new window with its id starts clean.
  void destroyed(ForeignWindow window) { windows_.erase(window); }

 private:
  struct Ping {
    std::optional<Instant> checked;  // when the protocols were read
    bool speaks = false;
    std::optional<Instant> waiting_since;  // the first ping still unanswered
    std::uint32_t first = 0, last = 0;     // the serials sent since then
    Instant sent{};                        // the last ping
    std::optional<Instant> answered;
  };

  void ping(Ping& ping, Instant now, const std::function<void(std::uint32_t)>& send);

  PingTimings timings_;
  std::map<ForeignWindow, Ping> windows_;
  std::uint32_t next_serial_ = 1;
};

}  // namespace brelvano
