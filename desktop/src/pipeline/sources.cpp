/*
 * Turns folder templates with "~", "$TMPDIR" or "%VARIABLE%" into paths. It describes the single
 * source make_sources creates, myJACK. That source offers folders from four templates and marks
 * the one equal to the temp folder, which program_folders then leaves out. detect looks for an
 * existing install path among four templates and for running processes, where Java processes count
 * only when their command line carries a myJACK marker.
 */
#include "pipeline/sources.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/known_folders.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

// The "$TMPDIR" entry expands to the temp folder itself, so it is always the one flagged is_temp.
constexpr std::array<std::string_view, 4> MYJACK_FOLDERS{
    "%APPDATA%\\Bewotec\\tmp", "$TMPDIR\\Bewotec\\myjack", "~\\.jackplus\\tmp", "$TMPDIR"};
constexpr std::array<std::string_view, 4> MYJACK_INSTALL_PATHS{
    "%PROGRAMFILES%\\myJACK\\myJACK.exe", "%PROGRAMFILES(X86)%\\myJACK\\myJACK.exe",
    "%LOCALAPPDATA%\\Programs\\myJACK\\myJACK.exe", "%APPDATA%\\Bewotec\\myjack"};
constexpr std::array<std::string_view, 2> MYJACK_PROCESS_NAMES{"myjack", "myjack.exe"};
constexpr std::array<std::string_view, 4> JAVA_PROCESS_NAMES{"java", "java.exe", "javaw", "javaw.exe"};
constexpr std::array<std::string_view, 3> MYJACK_COMMAND_MARKERS{"de.bewotec.myjack.client.myjack",
                                                                 "ulc/jackplus", "ulc\\jackplus"};

bool listed(std::string_view name, const auto& table) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// Leading separators are stripped so that `/=` appends instead of replacing base with an absolute
// path. Splitting on both slash kinds appends each piece as its own component, and doubled
// separators leave empty pieces that are skipped. Example: "/home/u" with "\Bewotec\tmp" gives
// "/home/u/Bewotec/tmp".
fs::path join_rest(fs::path base, std::string_view rest) {
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t start = 0;
  while (start <= rest.size() && !rest.empty()) {
    std::size_t end = rest.find_first_of("/\\", start);
    std::string_view piece = rest.substr(start, end == std::string_view::npos ? rest.npos : end - start);
    if (!piece.empty()) base /= std::string(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return base;
}

}  // namespace

// Empty variables are skipped like unset ones; the fallback is "/tmp".
fs::path temp_folder() {
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"})
    if (const char* value = std::getenv(name); value && *value) return fs::path(value);
  return fs::path("/tmp");
}

// An empty result means the template cannot be expanded, either because there is no home folder or
// because of an unset or empty variable or an unclosed "%". Text without a template prefix is
// taken as a literal path.
std::optional<fs::path> expand_path_template(std::string_view text) {
  if (text.starts_with('~')) {
    auto home = home_folder();
    if (!home) return std::nullopt;
    return join_rest(*home, text.substr(1));
  }
  if (text.starts_with("$TMPDIR")) return join_rest(temp_folder(), text.substr(7));
  if (text.starts_with('%')) {
    auto close = text.find('%', 1);
    if (close == std::string_view::npos) return std::nullopt;
    // The name is everything between the two percent signs, so "PROGRAMFILES(X86)" is read with
    // its parentheses.
    std::string variable(text.substr(1, close - 1));
    // Set but empty counts as unset: the folder would be relative to the working folder.
    const char* value = std::getenv(variable.c_str());
    if (!value || !*value) return std::nullopt;
    return join_rest(fs::path(value), text.substr(close + 1));
  }
  return fs::path(std::string(text));
}

// Templates that cannot be expanded are left out rather than listed as empty paths.
std::vector<SourceFolder> MyJackSource::folders() const {
  std::vector<SourceFolder> out;
  fs::path temp = temp_folder();
  for (auto entry : MYJACK_FOLDERS) {
    auto path = expand_path_template(entry);
    if (!path) continue;
    bool is_temp = same_path_text(*path, temp);
    out.push_back({*path, is_temp ? "Temporäre Dateien" : "myJACK-Zwischenablage", is_temp});
  }
  return out;
}

bool MyJackSource::is_java_process(std::string_view lower_name) const {
  return listed(lower_name, JAVA_PROCESS_NAMES);
}

SourceStatus MyJackSource::detect(const std::vector<ProcessRecord>& records) const {
  SourceStatus status;
  for (auto entry : MYJACK_INSTALL_PATHS) {
    auto path = expand_path_template(entry);
    std::error_code ec;
    // symlink_status makes a dangling link count as present; an error from the status call does
    // not count.
    if (path && fs::symlink_status(*path, ec).type() != fs::file_type::not_found && !ec) {
      status.install_path = path_text(*path);
      break;
    }
  }
  for (const auto& record : records) {
    if (!is_myjack_process(record)) continue;
    status.running = true;
    // A start time of 0 is ignored, and among running processes the earliest start is kept.
    if (record.start_time != 0 && (!status.started || record.start_time < *status.started))
      status.started = record.start_time;
  }
  status.installed = status.install_path.has_value() || status.running;
  return status;
}

std::vector<std::unique_ptr<Source>> make_sources() {
  std::vector<std::unique_ptr<Source>> sources;
  sources.push_back(std::make_unique<MyJackSource>());
  return sources;
}

// Names match the tables exactly. A Java process counts only when its command line contains a
// marker, with either slash form of the jackplus path.
bool is_myjack_process(const ProcessRecord& record) {
  if (listed(record.name, MYJACK_PROCESS_NAMES)) return true;
  if (!listed(record.name, JAVA_PROCESS_NAMES)) return false;
  return std::any_of(MYJACK_COMMAND_MARKERS.begin(), MYJACK_COMMAND_MARKERS.end(),
                     [&](std::string_view marker) { return record.command_line.find(marker) != std::string::npos; });
}

}  // namespace brelvano
