#include "platform/window_pings.hpp"

namespace brelvano {
namespace {

// How long what a window said of its protocols is believed.
constexpr auto PROTOCOLS_KEPT = std::chrono::seconds(10);

}  // namespace

bool WindowPings::is_hung(ForeignWindow window, Instant now, const std::function<bool()>& speaks_ping,
                          const std::function<void(std::uint32_t)>& send) {
  Ping& state = windows_[window];
  if (!state.checked || now - *state.checked >= PROTOCOLS_KEPT) {
    state.checked = now;
    state.speaks = speaks_ping();
    if (!state.speaks) state.waiting_since.reset();
  }
  if (!state.speaks) return false;
  if (!state.waiting_since) {
    if (!state.answered || now - *state.answered >= timings_.interval) {
      state.waiting_since = now;
      state.first = next_serial_;
      ping(state, now, send);
    }
    return false;
  }
  bool hung = now - *state.waiting_since >= timings_.limit;
  // The ping may have been lost, or gone to a window that had this id before.
  if (hung && now - state.sent >= timings_.interval) ping(state, now, send);
  return hung;
}

void WindowPings::answered(ForeignWindow window, std::uint32_t serial, Instant now) {
  auto found = windows_.find(window);
  if (found == windows_.end() || !found->second.waiting_since) return;
  Ping& state = found->second;
  // Serials count up and wrap: one out is at most as far past the first as the last.
  if (static_cast<std::uint32_t>(serial - state.first) > static_cast<std::uint32_t>(state.last - state.first)) return;
  state.waiting_since.reset();
  state.answered = now;
}

void WindowPings::ping(Ping& state, Instant now, const std::function<void(std::uint32_t)>& send) {
  state.last = next_serial_;
  state.sent = now;
  if (++next_serial_ == 0) next_serial_ = 1;
  send(state.last);
}

}  // namespace brelvano
