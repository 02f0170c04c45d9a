// A file-system change notifier for single folders, each watched non-recursively:
// inotify, read on a thread of its own that calls the handler with every change.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace brelvano {

// Access events are not asked for: every read of a watched file would wake the
// thread for nothing.
enum class ChangeKind : std::uint8_t { create, modify, remove, other };

// A change of the entries of a watched folder; a rename comes as two modifications,
// one for the old name and one for the new.
struct FolderChange {
  ChangeKind kind = ChangeKind::other;
  std::vector<std::filesystem::path> paths;
};

// What the notifier reports in place of a change.
struct NotifierTrouble {
  enum class What : std::uint8_t {
    lost_events,  // the kernel's queue overflowed: changes were dropped
    folder_gone,  // a watched folder was deleted or moved away: its watch has ended
    read_failed,  // the notifier stopped reading
  };
  What what = What::read_failed;
  std::optional<std::filesystem::path> folder;  // folder_gone: the folder
  std::string text;
};

using NotifierResult = std::expected<FolderChange, NotifierTrouble>;
using NotifierHandler = std::function<void(const NotifierResult&)>;

class FolderNotifier {
 public:
  // Starts the notifier's thread; the error is the system's text.
  static std::expected<std::unique_ptr<FolderNotifier>, std::string> start(NotifierHandler handler);

  // Stops the thread and joins it, so no handler call runs after this returns. Never
  // destroy a notifier from inside its own handler.
  ~FolderNotifier();
  FolderNotifier(const FolderNotifier&) = delete;
  FolderNotifier& operator=(const FolderNotifier&) = delete;

  // Watches the folder's direct entries; the error is the system's text.
  std::expected<void, std::string> watch(const std::filesystem::path& folder);

 private:
  FolderNotifier(int inotify_fd, int stop_fd, NotifierHandler handler);
  void run();
  void dispatch(const char* buffer, std::size_t length);
  std::optional<std::filesystem::path> folder_of(int wd, bool forget);

  int inotify_fd_;
  int stop_fd_;
  NotifierHandler handler_;
  std::mutex folders_mutex_;  // held while a watch is added, so its first events find it
  std::unordered_map<int, std::filesystem::path> folders_;
  std::thread thread_;
};

}  // namespace brelvano
