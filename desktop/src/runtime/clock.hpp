// The clock every duration of the program runs on. In the program it is the real
// clock; tests make it run faster (a scale of 0.01 turns a 30-second wait into
// 0.3 seconds of real time while the program still sees 30 seconds pass) and can
// make the wall clock leap as after a standby.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace brelvano {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Instant = std::chrono::steady_clock::time_point;

  explicit Clock(double scale = 1.0);
  // Tests: a clock that goes on from the origin of one in another process (monotonic
  // time is the machine's), so that the program times one process stored read the
  // same in the next.
  Clock(double scale, Instant origin_steady, std::int64_t origin_wall_ms);

  // Wall time in milliseconds since the Unix epoch, as the program sees it.
  std::int64_t now_ms() const;
  // Monotonic time as the program sees it.
  Instant steady_now() const;
  // How long to really wait for a program duration.
  Duration real(Duration program) const;
  // Program time that has passed for a real duration.
  Duration program(Duration real) const;
  double scale() const { return scale_; }
  Instant origin_steady() const { return origin_steady_; }
  std::int64_t origin_wall_ms() const { return origin_wall_ms_; }

  // Tests: the wall clock jumps ahead (or back) without monotonic time passing.
  void jump_wall(std::chrono::milliseconds by);

 private:
  double scale_;
  Instant origin_steady_;
  std::int64_t origin_wall_ms_;
  std::atomic<std::int64_t> wall_offset_ms_{0};
};

}  // namespace brelvano
