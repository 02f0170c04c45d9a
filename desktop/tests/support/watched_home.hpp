// A paired Core in a temporary HOME, TMPDIR and XDG tree with the folder watcher
// running on a fast clock: Downloads switched on, the booking program's transfer
// folder under TMPDIR, the agency's phone number as its identifier.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core.hpp"
#include "test_support.hpp"

namespace brelvano::testing {

// The text of a booking confirmation of the agency (its phone number below).
extern const std::vector<std::string> BOOKING_PAGES;
inline constexpr std::string_view AGENCY_PHONE = "089 1234567";

// A user's home of its own under a temporary folder: HOME, TMPDIR and XDG_CONFIG_HOME
// point into it, user-dirs.dirs names its Downloads, Desktop and Documents (only
// Downloads is made), and none of the Windows variables the booking program's folder
// table expands is set. The environment comes back when the home goes.
class TemporaryHome {
 public:
  TemporaryHome();
  // More of the environment, given back with the rest.
  void set_env(std::string name, std::optional<std::string> value);

  TempDir root;
  std::filesystem::path home;
  std::filesystem::path tmp;
  std::filesystem::path downloads;
  std::filesystem::path staging;  // beside the tree: files are written here, then moved in

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

class WatchedHome : public TemporaryHome {
 public:
  // `watching`: start the watcher at once.
  explicit WatchedHome(double clock_scale = 0.05, bool watching = true);
  // Stops the watcher and waits until every intake has ended.
  ~WatchedHome();

  void start_watcher();
  // Paired with this token from now on, also after a restart.
  void pair(std::string token);
  // Serves the upload queue from now on, also after a restart.
  void serve_queue();
  // The program ends at once, as if killed (its tasks stop where they are and write
  // nothing more), and starts again on the same data folder as setup starts it. The
  // wall clock goes on from where the last run's was.
  void restart();

  // Puts a file into a folder in one step: written beside the tree, then renamed in.
  // `modified_ms` (program wall time) sets its last write first.
  void drop(const std::filesystem::path& folder, const std::string& name, std::string_view bytes,
            std::optional<std::int64_t> modified_ms = std::nullopt);

  // Waits until the watcher has nothing pending and no intake or job runs.
  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  std::vector<QueueItem> queue();
  std::deque<SkippedItem> skipped();
  Settings settings();
  std::shared_ptr<WatchLinks> links();

  std::filesystem::path transfer;  // $TMPDIR/Bewotec/myjack, not made yet
  std::filesystem::path data;
  std::unique_ptr<TestCore> test;
  std::shared_ptr<Core> core;

 private:
  void set_up_core();

  double clock_scale_;
  std::string token_ = "token-1";
  bool serving_ = false;
};

// Sets a file's last write, in ms since the Unix epoch.
void set_modified_ms(const std::filesystem::path& path, std::int64_t ms);

// A one-page PDF with these lines, as bytes; `variant` makes the bytes differ.
std::string pdf_bytes(const std::vector<std::string>& pages, int variant = 0);

}  // namespace brelvano::testing
