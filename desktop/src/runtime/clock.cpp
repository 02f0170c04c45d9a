#include "runtime/clock.hpp"

#include "support/time.hpp"

namespace brelvano {

Clock::Clock(double scale)
    : scale_(scale), origin_steady_(std::chrono::steady_clock::now()), origin_wall_ms_(brelvano::now_ms()) {}

Clock::Clock(double scale, Instant origin_steady, std::int64_t origin_wall_ms)
    : scale_(scale), origin_steady_(origin_steady), origin_wall_ms_(origin_wall_ms) {}

std::int64_t Clock::now_ms() const {
  auto offset = wall_offset_ms_.load(std::memory_order_relaxed);
  if (scale_ == 1.0) return brelvano::now_ms() + offset;
  auto passed = program(std::chrono::steady_clock::now() - origin_steady_);
  return origin_wall_ms_ + std::chrono::duration_cast<std::chrono::milliseconds>(passed).count() + offset;
}

Clock::Instant Clock::steady_now() const {
  auto now = std::chrono::steady_clock::now();
  if (scale_ == 1.0) return now;
  return origin_steady_ + program(now - origin_steady_);
}

Clock::Duration Clock::real(Duration program) const {
  if (scale_ == 1.0) return program;
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double, Duration::period>(
      static_cast<double>(program.count()) * scale_));
}

Clock::Duration Clock::program(Duration real) const {
  if (scale_ == 1.0) return real;
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double, Duration::period>(
      static_cast<double>(real.count()) / scale_));
}

void Clock::jump_wall(std::chrono::milliseconds by) {
  wall_offset_ms_.fetch_add(by.count(), std::memory_order_relaxed);
}

}  // namespace brelvano
