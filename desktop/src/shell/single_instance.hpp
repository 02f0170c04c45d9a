// One running instance per user: the first launch listens on a Unix socket (0600) in
// $XDG_RUNTIME_DIR; a later launch hands it its arguments and working directory and
// ends. A lock file held for the whole run decides who is first, so two launches at
// the same moment cannot both become the instance.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brelvano {

struct HandOver {
  std::vector<std::string> args;  // program path first
  std::filesystem::path cwd;      // the launching process's working directory
  bool operator==(const HandOver&) const = default;
};

// The socket and lock of the running instance, kept open for the whole run.
class InstanceListener {
 public:
  InstanceListener(int lock_fd, int socket_fd) : lock_fd_(lock_fd), socket_fd_(socket_fd) {}
  InstanceListener(InstanceListener&& other) noexcept;
  InstanceListener& operator=(InstanceListener&&) = delete;
  ~InstanceListener();
  int socket_fd() const { return socket_fd_; }

  // Takes one waiting hand-over (the socket is ready to accept); none for a peer of
  // another user or a malformed message. The peer is told once it was taken.
  std::optional<HandOver> accept_one();

 private:
  int lock_fd_;
  int socket_fd_;
};

struct HandedOver {};

// The folder of the socket and lock: $XDG_RUNTIME_DIR, else a private folder in /tmp.
std::expected<std::filesystem::path, std::string> instance_folder();

// Becomes the instance, or hands the launch to the running one.
std::expected<std::variant<InstanceListener, HandedOver>, std::string> claim_instance(
    const std::filesystem::path& folder, const HandOver& launch,
    std::chrono::milliseconds wait = std::chrono::seconds(10));

// The wire form: the working directory and each argument, each ended by a NUL byte.
std::string encode_hand_over(const HandOver& launch);
std::optional<HandOver> decode_hand_over(std::string_view bytes);

}  // namespace brelvano
