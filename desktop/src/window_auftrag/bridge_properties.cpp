/*
 * Edits the user's accessibility properties file to switch the Java bridge entry on, and takes
 * back exactly what that edit did. switch_bridge_on reads the file and stops early if a
 * technologies line already names the bridge. Otherwise it requires the wrapper jar to exist,
 * edits or adds the technologies line, adds a magnifier line when there is none, and records each
 * edit in a Change. take_back_bridge_lines uses that Change to undo the edits. Writes follow
 * symbolic links and keep the file's mode.
 */
#include "window_auftrag/bridge_properties.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/store.hpp"
#include "platform/known_folders.hpp"
#include "support/text.hpp"

namespace brelvano {
namespace {

namespace fs = std::filesystem;

// A new file gets what an editor would give it; an existing one keeps its own.
constexpr mode_t NEW_FILE_MODE = 0644;
// As many links as the kernel follows before it gives up with ELOOP.
constexpr int MAX_LINK_HOPS = 40;
constexpr std::string_view WRAPPER_JAR = "java-atk-wrapper.jar";
// Inside a runtime of the JVM folder: the extension folders of Java 8 and the library
// folder of newer runtimes.
constexpr std::array RUNTIME_WRAPPER_FOLDERS{"jre/lib/ext", "lib/ext", "lib"};

// The file's text: empty and `missing` when it does not exist.
struct PropertiesText {
  std::string text;
  bool missing = false;
};

// read_state_bytes gives an error, no bytes for a missing file, or the file's contents; only valid
// UTF-8 is accepted.
std::expected<PropertiesText, std::string> read_properties(const fs::path& file) {
  auto bytes = read_state_bytes(file);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return PropertiesText{"", true};
  if (!is_valid_utf8(**bytes)) return std::unexpected(std::string("the file is not valid UTF-8"));
  return PropertiesText{std::move(**bytes), false};
}

// CR LF when the text has it anywhere or is empty (a Java runtime reads either).
std::string_view line_end(std::string_view text) {
  // Example: "a=1\nb=2\r\n" has CR LF somewhere, so every rewritten line ends in CR LF.
  return text.empty() || text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

template <class Lines>
std::string join_lines(const Lines& lines, std::string_view end) {
  std::string text;
  // Every line, the last one included, gets the line end, so a written file always ends with one.
  for (const auto& line : lines) {
    text += line;
    text += end;
  }
  return text;
}

bool is_technologies_line(std::string_view line) { return property_key(line) == TECHNOLOGIES_KEY; }

// Every entry of an assistive_technologies value, trimmed, empty ones included.
std::vector<std::string_view> technology_entries(std::string_view value) {
  std::vector<std::string_view> entries;
  // Example: "a, ,b" gives "a", "" and "b"; an empty value gives a single empty entry.
  while (true) {
    auto comma = value.find(',');
    entries.push_back(trim_space(value.substr(0, comma)));
    if (comma == std::string_view::npos) return entries;
    value.remove_prefix(comma + 1);
  }
}

bool names_bridge(std::string_view line) {
  if (!is_technologies_line(line)) return false;
  auto entries = technology_entries(property_value(line));
  return std::find(entries.begin(), entries.end(), BRIDGE_ENTRY) != entries.end();
}

std::string errno_text() { return std::strerror(errno); }

// A regular file, also behind symbolic links; a dangling link is none.
bool regular_file_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Follows symbolic links to the file they end at (which need not exist yet).
std::expected<fs::path, std::string> link_target(fs::path file) {
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    struct stat info {};
    // Ends at the first path that is not a link, including when lstat fails because the file does
    // not exist yet.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return file;
    std::error_code ec;
    fs::path next = fs::read_symlink(file, ec);
    if (ec) return std::unexpected(ec.message());
    // A relative link target is resolved against the link's own folder.
    file = next.is_absolute() ? next : file.parent_path() / next;
  }
  return std::unexpected(std::string(std::strerror(ELOOP)));
}

}  // namespace

std::optional<fs::path> accessibility_properties_path() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".accessibility.properties";
}

std::vector<std::string_view> property_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    // CR is stripped only before LF, and text ending in LF yields no empty last line: "a\r\nb\n"
    // gives "a" and "b".
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string_view> property_key(std::string_view line) {
  std::string_view rest = trim_space(line);
  // Lines starting with # or ! are comments and have no key.
  if (rest.empty() || rest.front() == '#' || rest.front() == '!') return std::nullopt;
  // Leading white space is already gone; the key ends at the first separator.
  return trim_space(rest.substr(0, rest.find_first_of("=:")));
}

std::string_view property_value(std::string_view line) {
  // The separator is the first = or :, so "k:a=b" has the value "a=b"; a line with no separator
  // has an empty value.
  auto separator = line.find_first_of("=:");
  if (separator == std::string_view::npos) return {};
  return trim_space(line.substr(separator + 1));
}

std::vector<std::string_view> other_technologies(std::string_view value) {
  auto entries = technology_entries(value);
  std::erase_if(entries, [](std::string_view entry) { return entry.empty() || entry == BRIDGE_ENTRY; });
  return entries;
}

std::optional<fs::path> find_atk_wrapper(const WrapperPlaces& places) {
  // A shared jar wins. Otherwise the runtimes are checked in path order, each in jre/lib/ext, then
  // lib/ext, then lib.
  if (regular_file_at(places.shared_jar)) return places.shared_jar;
  std::error_code ec;
  fs::directory_iterator runtimes(places.jvm_folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> folders;
  for (const auto& entry : runtimes) folders.push_back(entry.path());
  std::sort(folders.begin(), folders.end());
  for (const auto& runtime : folders)
    for (const char* folder : RUNTIME_WRAPPER_FOLDERS)
      if (fs::path jar = runtime / folder / WRAPPER_JAR; regular_file_at(jar)) return jar;
  return std::nullopt;
}

std::expected<std::optional<Change>, SwitchFailure> switch_bridge_on(const fs::path& file,
                                                                      const WrapperPlaces& places) {
  auto failure = [](std::string text) { return std::unexpected(SwitchFailure{false, std::move(text)}); };
  auto read = read_properties(file);
  if (!read) return failure(read.error());
  auto lines = property_lines(read->text);
  // If the bridge is already on, the result is success with no Change, so nothing will be taken
  // back later.
  if (std::any_of(lines.begin(), lines.end(), names_bridge)) return std::optional<Change>();
  // Checked before any write; this is the only failure here that sets SwitchFailure's flag to
  // true.
  if (!find_atk_wrapper(places)) return std::unexpected(SwitchFailure{true, std::string(NO_WRAPPER)});

  Change change;
  change.created_file = read->missing;
  std::vector<std::string> edited(lines.begin(), lines.end());
  // Only the first technologies line is edited; any later ones stay as they are.
  auto first = std::find_if(lines.begin(), lines.end(), is_technologies_line);
  if (first != lines.end()) {
    std::string_view value = property_value(*first);
    auto& line = edited[static_cast<std::size_t>(first - lines.begin())];
    // "key=" is rewritten with the bridge as its only entry and recorded as an added line.
    if (value.empty()) {
      line = fmt::format("{}={}", TECHNOLOGIES_KEY, BRIDGE_ENTRY);
      change.added_line = true;
    } else {
      // Appending keeps the old entries in place and puts the bridge entry last, after a comma.
      line = fmt::format("{}={},{}", TECHNOLOGIES_KEY, value, BRIDGE_ENTRY);
      change.appended = true;
    }
  } else {
    edited.push_back(fmt::format("{}={}", TECHNOLOGIES_KEY, BRIDGE_ENTRY));
    change.added_line = true;
    bool has_magnifier =
        std::any_of(lines.begin(), lines.end(), [](std::string_view l) { return property_key(l) == MAGNIFIER_KEY; });
    // The magnifier line is added only together with a new technologies line, and only when no
    // magnifier key exists.
    if (!has_magnifier) {
      edited.emplace_back(MAGNIFIER_LINE);
      change.added_magnifier = true;
    }
  }
  if (auto written = write_file(file, join_lines(edited, line_end(read->text))); !written)
    return failure(written.error());
  return std::optional<Change>(change);
}

std::expected<void, std::string> take_back_bridge_lines(const fs::path& file, const Change& change) {
  auto read = read_properties(file);
  if (!read) return std::unexpected(read.error());
  // A file that has been removed in the meantime needs no undo.
  if (read->missing) return {};

  std::vector<std::string> kept;
  for (std::string_view line : property_lines(read->text)) {
    // Every technologies line loses the bridge entry and any empty entries, and is dropped when
    // nothing else is left; otherwise it is rewritten with its entries joined by commas, without
    // spaces.
    if ((change.added_line || change.appended) && is_technologies_line(line)) {
      auto others = other_technologies(property_value(line));
      if (others.empty()) continue;
      kept.push_back(fmt::format("{}={}", TECHNOLOGIES_KEY, fmt::join(others, ",")));
    } else if (change.added_magnifier && trim_space(line) == MAGNIFIER_LINE) {
      continue;
    } else {
      kept.emplace_back(line);
    }
  }

  bool only_blank = std::all_of(kept.begin(), kept.end(), [](const std::string& l) { return trim_space(l).empty(); });
  // A file this change created that is now blank is deleted; a file already gone counts as done.
  if (change.created_file && only_blank) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text());
    return {};
  }
  std::string text = join_lines(kept, line_end(read->text));
  // A text that is unchanged is not written again.
  if (text == read->text) return {};
  return write_file(file, text);
}

std::expected<void, std::string> write_file(const fs::path& file, std::string_view text) {
  // The write goes to the file at the end of the link chain, so a symbolic link stays a link.
  auto target = link_target(file);
  if (!target) return std::unexpected(target.error());
  mode_t mode = NEW_FILE_MODE;
  struct stat info {};
  if (::stat(target->c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", path_text(*target)));
    // Keeps the existing permission bits, including setuid, setgid and sticky; 0644 applies only
    // to a new file.
    mode = info.st_mode & 07777;
  }
  fs::path temporary = *target;
  // The temporary file lies beside the target, for example .accessibility.properties.tmp.
  temporary += ".tmp";
  return replace_file(*target, temporary, text, mode);
}

}  // namespace brelvano
