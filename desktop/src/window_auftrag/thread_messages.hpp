// Thread messages between our own threads: a thread that takes messages owns a
// MessageQueue, known by an id of our own; any thread posts a message number to that
// id. The order-window reader is woken (and told to quit) this way.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace brelvano {

inline constexpr std::uint32_t QUIT_MESSAGE = 0x0012;
// Requests wait on the reader's channel; the message itself carries nothing.
inline constexpr std::uint32_t READER_WAKE_MESSAGE = 32842;

namespace detail {
struct MessageBox;
}

class MessageQueue {
 public:
  // Registers the queue under a fresh id.
  MessageQueue();
  // Unregisters it: posting to its id fails from then on.
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  std::uint32_t id() const { return id_; }

  // The oldest message, waiting for one until the real deadline (none: for ever);
  // none when the deadline passed first.
  std::optional<std::uint32_t> wait(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::shared_ptr<detail::MessageBox> box_;
  std::uint32_t id_;
};

// False when no queue has that id (its thread has ended).
bool post_thread_message(std::uint32_t thread_id, std::uint32_t message);

}  // namespace brelvano
