/*
 * Runs an inotify instance on a thread of its own. start creates the inotify descriptor and a stop
 * eventfd, the thread polls both and reads batches of events, and dispatch turns each event into a
 * FolderChange or a NotifierTrouble for the handler. Watch descriptors map to folder paths under a
 * mutex that watch and the thread share. The destructor signals the eventfd and joins the thread
 * before closing both descriptors, so the thread never reads a closed descriptor.
 */
#include "platform/folder_notifier.hpp"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace brelvano {
namespace {

namespace fs = std::filesystem;

// IN_ONLYDIR refuses a path that is not a folder, and IN_EXCL_UNLINK drops events for names
// already unlinked.
constexpr std::uint32_t WATCH_MASK = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_EXCL_UNLINK;

// The first matching bit in this order decides, so a mask with IN_CREATE counts as create whatever
// else it holds.
std::optional<ChangeKind> kind_of(std::uint32_t mask) {
  if (mask & IN_CREATE) return ChangeKind::create;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO)) return ChangeKind::modify;
  if (mask & IN_DELETE) return ChangeKind::remove;
  if (mask & IN_ATTRIB) return ChangeKind::other;
  return std::nullopt;
}

std::string notifier_errno_text() { return std::strerror(errno); }

}  // namespace

std::expected<std::unique_ptr<FolderNotifier>, std::string> FolderNotifier::start(NotifierHandler handler) {
  int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return std::unexpected(notifier_errno_text());
  int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    std::string error = notifier_errno_text();
    ::close(inotify_fd);
    return std::unexpected(error);
  }
  std::unique_ptr<FolderNotifier> notifier(new FolderNotifier(inotify_fd, stop_fd, std::move(handler)));
  // The thread starts only after the notifier is built and uses its raw pointer; the destructor's
  // join keeps that pointer valid for the thread's whole life.
  notifier->thread_ = std::thread([raw = notifier.get()] { raw->run(); });
  return notifier;
}

FolderNotifier::FolderNotifier(int inotify_fd, int stop_fd, NotifierHandler handler)
    : inotify_fd_(inotify_fd), stop_fd_(stop_fd), handler_(std::move(handler)) {}

FolderNotifier::~FolderNotifier() {
  std::uint64_t one = 1;
  // An eventfd write only fails when its counter would overflow; the thread wakes either way.
  [[maybe_unused]] auto written = ::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotify_fd_);
  ::close(stop_fd_);
}

std::expected<void, std::string> FolderNotifier::watch(const fs::path& folder) {
  std::lock_guard lock(folders_mutex_);
  int wd = ::inotify_add_watch(inotify_fd_, folder.c_str(), WATCH_MASK);
  if (wd < 0) return std::unexpected(notifier_errno_text());
  folders_[wd] = folder;
  return {};
}

void FolderNotifier::run() {
  pthread_setname_np(pthread_self(), "folder notifier");
  // The alignment lets each event header be read in place from the buffer.
  alignas(struct inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      handler_(std::unexpected(NotifierTrouble{NotifierTrouble::What::read_failed, std::nullopt, notifier_errno_text()}));
      return;
    }
    // A stop request wins over pending inotify events, which are then left unread.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    ssize_t got = ::read(inotify_fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      handler_(std::unexpected(NotifierTrouble{NotifierTrouble::What::read_failed, std::nullopt, notifier_errno_text()}));
      return;
    }
    dispatch(buffer, static_cast<std::size_t>(got));
  }
}

void FolderNotifier::dispatch(const char* buffer, std::size_t length) {
  // Each record is a fixed header followed by `len` bytes of name, so the next one starts that
  // many bytes after the header.
  for (std::size_t at = 0; at + sizeof(inotify_event) <= length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    at += sizeof(inotify_event) + event->len;
    if (event->mask & IN_Q_OVERFLOW) {
      handler_(std::unexpected(NotifierTrouble{NotifierTrouble::What::lost_events, std::nullopt,
                                               "the event queue overflowed"}));
      continue;
    }
    if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
      // The watch ends with the folder (IN_IGNORED follows the other two): report it once.
      if (auto folder = folder_of(event->wd, true))
        handler_(std::unexpected(NotifierTrouble{NotifierTrouble::What::folder_gone, std::move(folder),
                                                 "the folder was removed or moved away"}));
      continue;
    }
    auto kind = kind_of(event->mask);
    auto folder = folder_of(event->wd, false);
    if (!kind || !folder) continue;
    std::string_view name(event->len ? event->name : "");
    // The kernel pads the name with NUL bytes; only the part before the first NUL is the name.
    name = name.substr(0, name.find('\0'));
    // An event without a name concerns the folder itself and reports the folder's path.
    FolderChange change{*kind, {name.empty() ? *folder : *folder / std::string(name)}};
    handler_(change);
  }
}

std::optional<fs::path> FolderNotifier::folder_of(int wd, bool forget) {
  std::lock_guard lock(folders_mutex_);
  auto found = folders_.find(wd);
  if (found == folders_.end()) return std::nullopt;
  fs::path folder = found->second;
  if (forget) folders_.erase(found);
  return folder;
}

}  // namespace brelvano
