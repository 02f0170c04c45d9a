/*
 * Builds a private home tree and, on top of it, a paired Core whose folder watcher runs on a
 * scaled clock. TemporaryHome creates home, tmp, Downloads and staging under one temporary root
 * and redirects the environment through ScopedEnv objects, which are held until the home is
 * destroyed. WatchedHome adds a TestCore with Downloads switched on and the agency marker set, and
 * can start the watcher, serve the upload queue or restart on the same data folder. Cores that
 * stopped tasks may still hold are parked in kept_cores by restart and by the destructor.
 * wait_idle judges quiet from the Core's reference count and the watcher's shared links, so tests
 * call it before reading queue or skipped.
 */
#include "watched_home.hpp"

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "pipeline/queue.hpp"
#include "pipeline/watcher.hpp"

namespace brelvano::testing {

namespace fs = std::filesystem;

const std::vector<std::string> BOOKING_PAGES{
    "Reisebüro Sonnenschein · Tel. 089 1234567\n"
    "Reisebestätigung\n"
    "Vorgangsnummer: 123456\n"
    "Reisende: Anna Muster\n"
    "Hinflug München – Palma, Hotel Seeblick, Halbpension"};

TemporaryHome::TemporaryHome() {
  home = root / "home";
  tmp = root / "tmp";
  downloads = home / "Downloads";
  staging = root / "staging";
  // create_directories leaves existing folders alone; staging sits under the same root as the
  // watched folders, so drop's rename stays inside one tree.
  for (const auto& folder : {home, tmp, downloads, staging}) fs::create_directories(folder);
  // Desktop and Documents are named here but never created; only Downloads exists on disk.
  write_file(home / ".config" / "user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  set_env("HOME", home.string());
  set_env("TMPDIR", tmp.string());
  set_env("XDG_CONFIG_HOME", (home / ".config").string());
  // A nullopt value unsets the variable for as long as the home lives.
  for (const char* unset : {"APPDATA", "LOCALAPPDATA", "PROGRAMFILES", "PROGRAMFILES(X86)"}) set_env(unset, std::nullopt);
}

void TemporaryHome::set_env(std::string name, std::optional<std::string> value) {
  // Each ScopedEnv stays in env_ until the home is destroyed, and only then puts the variable
  // back.
  env_.push_back(std::make_unique<ScopedEnv>(std::move(name), std::move(value)));
}

WatchedHome::WatchedHome(double clock_scale, bool watching) : clock_scale_(clock_scale) {
  // Only the path is set here; the folder itself is not created.
  transfer = tmp / "Bewotec" / "myjack";
  data = root / "data";
  set_up_core();
  // With watching false, the test calls start_watcher itself later.
  if (watching) start_watcher();
}

WatchedHome::~WatchedHome() {
  // The result is ignored: teardown goes on even when the wait times out.
  wait_idle();
  // Clears the watcher slot so the watch loop no longer counts among the Core's holders.
  core->watcher.lock()->reset();
  if (serving_) {
    // The queue's loop never ends: its Core stays with the stopped runtime.
    test->runtime->stop();
    // Parking the Core keeps it alive for the loop of the stopped runtime, which never ends.
    kept_cores().push_back(core);
    return;
  }
  // The loop and its jobs let go of the Core once they have ended.
  eventually([this] { return core.use_count() <= 2; }, std::chrono::seconds(10));
}

void WatchedHome::set_up_core() {
  // Replacing test destroys the previous TestCore; restart has already parked the old Core before
  // this runs.
  test = std::make_unique<TestCore>(data, clock_scale_);
  core = test->core;
  // The stored token is applied again, so a pair() call outlasts a restart.
  test->pair(token_);
  // The state lock is held to the end of the function while the settings are changed.
  auto state = core->state.lock();
  state->settings.optional_folders = {"downloads"};
  state->settings.markers.agency = {std::string(AGENCY_PHONE)};
}

void WatchedHome::start_watcher() {
  *core->watcher.lock() = start_folder_watcher(core);
  restart_watcher(*core);
}

void WatchedHome::pair(std::string token) {
  token_ = std::move(token);
  test->pair(token_);
}

void WatchedHome::serve_queue() {
  // Set first, so wait_idle counts the queue loop's reference and restart serves the queue again.
  serving_ = true;
  core->runtime->spawn("upload queue", upload_queue_loop(core));
}

void WatchedHome::restart() {
  // Read before the stop so the new clock can be moved to the same wall time: an old run at 50000
  // ms and a fresh clock at 1000 ms give a jump of 49000 ms.
  std::int64_t wall = core->clock->now_ms();
  core->watcher.lock()->reset();
  test->runtime->stop();
  // Tasks stopped half way still hold it.
  kept_cores().push_back(core);
  set_up_core();
  test->clock->jump_wall(std::chrono::milliseconds(wall - test->clock->now_ms()));
  // Starts the intake the way program setup does, instead of through start_watcher.
  start_folder_intake(core);
  if (serving_) serve_queue();
}

void WatchedHome::drop(const fs::path& folder, const std::string& name, std::string_view bytes,
                       std::optional<std::int64_t> modified_ms) {
  // The file is finished in staging first, so the watched folder only ever sees it complete.
  fs::path beside = staging / name;
  write_file(beside, bytes);
  // The time is set before the rename, so the file already carries it when it arrives.
  if (modified_ms) set_modified_ms(beside, *modified_ms);
  fs::rename(beside, folder / name);
}

bool WatchedHome::wait_idle(std::chrono::milliseconds timeout) {
  // Every intake, job and upload holds the Core while it runs: idle is when only the
  // test's two references and those of the waiting loops remain, and the watch loop
  // made no pass meanwhile.
  auto quiet = [this] {
    auto shared = links();
    // No links means no watcher is running; expected holders are the test's two plus one per
    // running loop, so watcher and queue together give 4.
    long loops = (shared ? 1 : 0) + (serving_ ? 1 : 0);
    return (!shared || (shared->events.size() == 0 && shared->pending_count.load() == 0)) &&
           core.use_count() == 2 + loops;
  };
  auto passes = [this] {
    auto shared = links();
    return shared ? shared->passes.load() : 0;
  };
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Waits for quiet within what is left of the deadline; a false result from either check ends
    // the wait as failed.
    if (left.count() <= 0 || !eventually(quiet, left)) return false;
    auto before = passes();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // A pass that began and ended between polls changes the counter, so the loop waits again
    // inside the same deadline.
    if (quiet() && passes() == before) return true;
  }
}

// Each accessor copies under the state lock, so the caller gets a snapshot.
std::vector<QueueItem> WatchedHome::queue() { return core->state.lock()->queue; }

std::deque<SkippedItem> WatchedHome::skipped() { return core->state.lock()->skipped; }

Settings WatchedHome::settings() { return core->state.lock()->settings; }

std::shared_ptr<WatchLinks> WatchedHome::links() {
  // Null when no watcher has been started or it has been reset.
  return core->watcher.with([](std::shared_ptr<FolderWatcher>& w) { return w ? w->links : nullptr; });
}

void set_modified_ms(const fs::path& path, std::int64_t ms) {
  // UTIME_OMIT leaves the access time as it is; the write time splits milliseconds into seconds
  // and nanoseconds, so 1500 ms gives {1, 500000000}.
  timespec times[2] = {{0, UTIME_OMIT}, {ms / 1000, (ms % 1000) * 1'000'000}};
  // Flag 0 follows symbolic links, and a failure throws instead of passing silently.
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

std::string pdf_bytes(const std::vector<std::string>& pages, int variant) {
  TempDir dir;
  write_pdf(dir / "page.pdf", pages);
  std::string bytes = read_file(dir / "page.pdf");
  // A trailing PDF comment line changes the bytes but not the page, so variants are different
  // files with the same text.
  if (variant != 0) bytes += "%variant " + std::to_string(variant) + "\n";
  return bytes;
}

}  // namespace brelvano::testing
