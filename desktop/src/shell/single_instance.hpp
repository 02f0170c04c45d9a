// One running instance per user and per data folder: the first launch listens on a
// Unix socket (0600) in $XDG_RUNTIME_DIR (else a private folder in the user's cache
// folder); a later launch hands it its arguments and working directory and ends. Two
// lock files held for the whole run decide who is first, so two launches at the same
// moment cannot both become the instance, and a program that cannot take them does
// not run: one beside the socket, and one in the data folder, which also names the
// socket, so that a launch with another runtime folder (or none) still finds the
// instance that owns the state files.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brelvano {

// The whole of one hand-over must arrive within this time.
inline constexpr std::chrono::milliseconds HAND_OVER_DEADLINE{2000};

struct HandOver {
  std::vector<std::string> args;  // program path first
  std::filesystem::path cwd;      // the launching process's working directory
  bool operator==(const HandOver&) const = default;
};

// The file in the data folder that only the running instance holds locked; it names
// the instance's socket.
inline constexpr std::string_view DATA_LOCK_NAME = "instance.lock";

// The socket and locks of the running instance, kept open for the whole run (they are
// closed on exec, so a restarted program finds them free).
class InstanceListener {
 public:
  InstanceListener(int lock_fd, int data_lock_fd, int socket_fd);
  InstanceListener(InstanceListener&& other) noexcept;
  InstanceListener& operator=(InstanceListener&&) = delete;
  // Stops serving (its thread is joined), then closes the socket and the locks.
  ~InstanceListener();

  // Serves hand-overs on a thread of its own until the listener goes. Connections are
  // read side by side, each within one deadline for its whole message, so a peer that
  // trickles or never finishes holds up no other launch. `deliver` runs on that thread
  // for each well-formed hand-over of a peer of this user, who is told it was taken.
  void serve(std::function<void(HandOver)> deliver, std::chrono::milliseconds deadline = HAND_OVER_DEADLINE);

 private:
  struct Server;
  int lock_fd_;
  int data_lock_fd_;
  int socket_fd_;
  std::unique_ptr<Server> server_;
};

struct HandedOver {};

// The folder of the socket and lock: $XDG_RUNTIME_DIR, else
// "live.brelvano.connect" in the user's cache folder, created 0700. That folder must
// be a folder (not a link) of this user that nobody else may enter; anything else is
// an error, never a reason to run without the lock.
std::expected<std::filesystem::path, std::string> instance_folder();

// Becomes the instance of the socket folder and the data folder (made 0700 when
// missing), or hands the launch to the running one: the instance that holds the data
// folder, else the one that listens in the socket folder. A holder of the data folder
// that cannot be reached is waited for up to `wait` (it may be starting, or the
// program ending for a restart); then the launch fails.
std::expected<std::variant<InstanceListener, HandedOver>, std::string> claim_instance(
    const std::filesystem::path& folder, const std::filesystem::path& data_folder, const HandOver& launch,
    std::chrono::milliseconds wait = std::chrono::seconds(10));

// The wire form: the working directory and each argument, each ended by a NUL byte.
std::string encode_hand_over(const HandOver& launch);
std::optional<HandOver> decode_hand_over(std::string_view bytes);

}  // namespace brelvano
