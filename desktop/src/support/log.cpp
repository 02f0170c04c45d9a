/*
 * Gives each module a named spdlog logger, and all of these loggers feed one shared distributing
 * sink. That sink can be pointed at a size-rotated connect.log file or at nothing. Loggers are
 * created once per module under the registry's mutex and kept for the life of the process, so
 * switching the target with write_to_file or stop_writing also affects loggers already handed out.
 * Every line is built by format_log_line in UTC, with the message folded to ASCII, before the file
 * sink writes it with plain write calls.
 */
#include "support/log.hpp"

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include "support/text.hpp"

namespace brelvano::log {
namespace {

namespace fs = std::filesystem;

// Uses the thread-safe gmtime_r, so line stamps and rotated file names are both UTC whatever the
// local time zone; to_time_t drops sub-second precision.
std::tm utc_tm(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  return tm;
}

// Critical is written as ERROR like err, and trace or any other level falls through to TRACE.
std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err: return "ERROR";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::info: return "INFO";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::critical: return "ERROR";
    default: return "TRACE";
  }
}

// connect.log with the rotation rule: before a write that would take a non-empty
// file past the limit, the file is renamed to connect_<UTC time>.log and a new one
// is started; of the dated files (".bak" copies included) at most three remain.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit RotatingFileSink(const FileConfig& config)
      : folder_(config.folder), limit_(config.size_limit), clock_(config.clock) {
    // An empty clock means the real system clock; a test can pass a fixed clock to get predictable
    // rotated file names.
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
    // Opening here picks up an existing connect.log together with its size, so the limit also
    // counts bytes written by earlier runs.
    open_current();
  }
  ~RotatingFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

 protected:
  // base_sink calls this with its mutex held, so size_, fd_ and rotation are never touched by two
  // threads at once.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = format_log_line(msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                       msg.level, std::string_view(msg.payload.data(), msg.payload.size()));
    line.push_back('\n');
    // The size_ > 0 test lets a line longer than the limit go into an empty file instead of
    // rotating again and again. With limit 100, size 90 and a 20-byte line, 110 > 100, so the file
    // rotates first and the line starts the new file.
    if (size_ > 0 && size_ + line.size() > limit_) rotate();
    // With no open descriptor the line is dropped rather than raising an error inside the logger.
    if (fd_ < 0) return;
    const char* data = line.data();
    std::size_t left = line.size();
    // write may take fewer bytes than asked, so the loop walks the buffer and adds only bytes
    // actually written to size_.
    while (left > 0) {
      ssize_t wrote = ::write(fd_, data, left);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return;  // a log file that cannot be written loses the line
      }
      data += wrote;
      left -= static_cast<std::size_t>(wrote);
      size_ += static_cast<std::uint64_t>(wrote);
    }
  }
  // Each line goes straight to the descriptor with no user-space buffer, so there is nothing to
  // flush.
  void flush_() override {}

 private:
  void open_current() {
    // O_APPEND keeps every write at the end of the file, and the 0600 mode applies only when the
    // file is created.
    fd_ = ::open((folder_ / "connect.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct stat st{};
    // If the open or fstat fails, size_ is 0; a negative fd_ is what sink_it_ treats as no file.
    size_ = (fd_ >= 0 && ::fstat(fd_, &st) == 0) ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  void rotate() {
    // Dated files sort by their date text; ".bak" copies count as dated files too.
    std::vector<std::string> dated;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("connect_") && (name.ends_with(".log") || name.ends_with(".log.bak")))
        dated.push_back(name);
    }
    // The names share the prefix and a fixed-width date, so lexical order is time order with the
    // oldest first; a .bak copy sorts just after the file it copies.
    std::sort(dated.begin(), dated.end());
    // Keeping two before the new dated file is added leaves at most three; with four existing
    // dated files, the two oldest are removed.
    while (dated.size() > 2) {
      fs::remove(folder_ / dated.front(), ec);
      dated.erase(dated.begin());
    }
    fs::path target = folder_ / fmt::format("connect_{:%Y-%m-%d_%H-%M-%S}.log", utc_tm(clock_()));
    // Two rotations within one second produce the same name, so the earlier file is moved aside to
    // .bak instead of being replaced by the rename below.
    if (fs::exists(target, ec)) fs::rename(target, fs::path(target).concat(".bak"), ec);
    ::close(fd_);
    // The descriptor is closed before the rename and reopened after it, so the next write goes to
    // a fresh, empty connect.log. Errors from the rename are ignored.
    fs::rename(folder_ / "connect.log", target, ec);
    open_current();
  }

  fs::path folder_;
  std::uint64_t limit_;
  WallClock clock_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The mutex guards only the loggers map; sinks is the single distributing sink that every logger
// holds.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  // Allocated and never freed, so loggers stay usable while static objects are destroyed at exit.
  static Registry* instance = new Registry();  // lives to the very end of the process
  return *instance;
}

}  // namespace

spdlog::logger& to(std::string_view module) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.loggers.find(module);
  if (found != reg.loggers.end()) return *found->second;
  // Module "net" gives the target brelvano_connect_lib::net.
  std::string target = module.empty() ? std::string(ROOT_TARGET) : fmt::format("{}::{}", ROOT_TARGET, module);
  auto logger = std::make_shared<spdlog::logger>(target, reg.sinks);
  // At info level, debug and trace messages from these loggers are dropped before they reach the
  // sink.
  logger->set_level(spdlog::level::info);
  // The key is the module name, not the target, so the lookup above finds this logger next time.
  // The returned reference stays valid because the map keeps the shared_ptr for the life of the
  // process.
  return *reg.loggers.emplace(std::string(module), std::move(logger)).first->second;
}

void write_to_file(const FileConfig& config) {
  std::error_code ec;
  // Errors are ignored; if the folder cannot be made, the sink just finds no file to open.
  fs::create_directories(config.folder, ec);
  ::chmod(config.folder.c_str(), 0700);
  auto& reg = registry();
  // Replacing the whole list drops any earlier file sink; that sink closes its descriptor when its
  // last reference goes.
  reg.sinks->set_sinks({std::make_shared<RotatingFileSink>(config)});
}

// With an empty sink list, logged lines go nowhere.
void stop_writing() { registry().sinks->set_sinks({}); }

std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target,
                            spdlog::level::level_enum level, std::string_view message) {
  std::tm tm = utc_tm(when);
  // The tm is passed twice so that date and time land in separate brackets, and the message passes
  // through fold_to_ascii so file lines hold only ASCII.
  return fmt::format("[{:%Y-%m-%d}][{:%H:%M:%S}][{}][{}] {}", tm, tm, target, level_name(level),
                     fold_to_ascii(message));
}

}  // namespace brelvano::log
