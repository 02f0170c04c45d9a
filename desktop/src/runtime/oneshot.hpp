// A one-shot channel: one answer from any thread to one waiting task, awaited with a
// deadline. Each request makes a channel of its own, so an answer that comes after
// its deadline goes to a channel nobody reads and never reaches a later request.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/waiter.hpp"

namespace brelvano {

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::shared_ptr<Waiter<T>> waiter;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  // The sender replaced goes away unanswered, as if destroyed.
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // False when the receiver is gone or an answer was already sent.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::exchange(state_, nullptr);
    std::lock_guard lock(state->mutex);
    state->sender_gone = true;
    if (state->receiver_gone) return false;
    if (state->waiter && state->waiter->complete(value)) return true;
    state->value = std::move(value);
    return true;
  }

  // Whether the receiving side still waits for an answer.
  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_gone;
  }

 private:
  void close() {
    if (!state_) return;
    auto state = std::exchange(state_, nullptr);
    std::lock_guard lock(state->mutex);
    state->sender_gone = true;
    if (state->waiter) state->waiter->fail(WaitEnd::closed);
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  // The receiver replaced stops waiting, as if destroyed: its sender sees it gone.
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      leave();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { leave(); }

  // The answer, or timed_out after the real deadline, or closed when the sender went
  // away without answering.
  Task<WaitResult<T>> receive_for(std::optional<Clock::Duration> real_timeout) {
    auto enlist = [state = state_](const std::shared_ptr<Waiter<T>>& waiter) {
          std::lock_guard lock(state->mutex);
          if (state->value) {
            if (waiter->complete(*state->value)) state->value.reset();
          } else if (state->sender_gone) {
            waiter->fail(WaitEnd::closed);
          } else {
            state->waiter = waiter;
          }
        };
    co_return co_await wait_on<T>(std::move(enlist), real_timeout);
  }

 private:
  void leave() {
    if (!state_) return;
    auto state = std::exchange(state_, nullptr);
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace brelvano
