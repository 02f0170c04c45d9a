// The booking programs whose folders and processes are watched: today only myJACK.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvano {

// What the process scan keeps of one running process; both texts are lower-cased.
struct ProcessRecord {
  std::string name;
  std::string command_line;
  std::uint64_t start_time = 0;  // seconds since the Unix epoch; 0 when unknown
};

// The detection result of one booking program.
struct SourceStatus {
  std::optional<std::uint64_t> started;
  std::optional<std::string> install_path;
  bool installed = false;
  bool running = false;
  bool operator==(const SourceStatus&) const = default;
};

// A folder the booking program exchanges documents through.
struct SourceFolder {
  std::filesystem::path path;
  std::string label;
  bool is_temp = false;  // the per-user temp folder itself
};

class Source {
 public:
  virtual ~Source() = default;
  virtual std::string_view id() const = 0;
  virtual std::string_view name() const = 0;
  virtual std::vector<SourceFolder> folders() const = 0;
  virtual bool is_java_process(std::string_view lower_name) const = 0;
  virtual SourceStatus detect(const std::vector<ProcessRecord>& records) const = 0;
};

class MyJackSource final : public Source {
 public:
  std::string_view id() const override { return "myjack"; }
  std::string_view name() const override { return "myJACK"; }
  std::vector<SourceFolder> folders() const override;
  bool is_java_process(std::string_view lower_name) const override;
  SourceStatus detect(const std::vector<ProcessRecord>& records) const override;
};

std::vector<std::unique_ptr<Source>> make_sources();

bool is_myjack_process(const ProcessRecord& record);

// The per-user temp folder: $TMPDIR, else $XDG_RUNTIME_DIR, else /tmp.
std::filesystem::path temp_folder();

// Expands a folder template: "~" the home folder, "$TMPDIR" the temp folder, "%VAR%"
// an environment variable (none when unset); the rest, split at "\" and "/", is
// joined as a relative path. Other templates come back unchanged.
std::optional<std::filesystem::path> expand_path_template(std::string_view text);

}  // namespace brelvano
